#pragma once
// Ctrl-C and SIGTERM in vandrel-cloud. While a StopOnSignal lives, a signal runs its stop action
// on a thread of its own (a transfer stops, a sign-in stops waiting) and the command winds down
// and says it was interrupted. Outside one, and at a second signal, the program ends at once.

#include <functional>
#include <thread>

#include <termios.h>

namespace vandrel::cli {

void InstallInterruptHandler();

// True once a signal has asked the running command to stop.
bool Interrupted();

class StopOnSignal {
 public:
  // `stop` must not block for long; it runs on the watcher thread, never in the signal handler.
  explicit StopOnSignal(std::function<void()> stop);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::thread watcher_;
};

// Turns off the terminal's echo while it lives (a secret typed or pasted); a signal that ends the
// program turns it back on.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace vandrel::cli
