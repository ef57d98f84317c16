#include "app/cli/Interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace vandrel::cli {
namespace {

std::atomic<bool> g_interrupted{false};
// Set while a StopOnSignal lives: a signal then runs its stop action instead of ending the program.
std::atomic<bool> g_stoppable{false};
// The signal handler only writes a byte here; stopping takes locks, so the watcher thread does it.
int g_stopPipe[2] = {-1, -1};
// The terminal's settings while its echo is off, restored when a signal ends the program.
std::atomic<const termios*> g_echoSaved{nullptr};

extern "C" void onInterrupt(int signal) {
  if (g_stoppable.load() && g_stopPipe[1] >= 0) {
    g_interrupted.store(true);
    const char stop = 's';
    [[maybe_unused]] const auto written = write(g_stopPipe[1], &stop, 1);
    return;
  }
  // Nothing to wind down: end at once, as the signal's own action would.
  if (const termios* saved = g_echoSaved.load()) tcsetattr(STDIN_FILENO, TCSAFLUSH, saved);
  static constexpr char text[] = "vandrel-cloud: interrupted\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, text, sizeof text - 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool Interrupted() { return g_interrupted.load(); }

StopOnSignal::StopOnSignal(std::function<void()> stop) {
  if (g_stopPipe[0] < 0) return;
  watcher_ = std::thread([stop = std::move(stop)] {
    for (;;) {
      char what = 0;
      const auto got = read(g_stopPipe[0], &what, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || what != 's') return;
      stop();
    }
  });
  g_stoppable = true;
}

StopOnSignal::~StopOnSignal() {
  g_stoppable = false;
  if (!watcher_.joinable()) return;
  const char quit = 'q';
  [[maybe_unused]] const auto written = write(g_stopPipe[1], &quit, 1);
  watcher_.join();
}

EchoOff::EchoOff() {
  if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  if (active_) g_echoSaved = &saved_;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  g_echoSaved = nullptr;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
}

void InstallInterruptHandler() {
  if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC) == 0)
    fcntl(g_stopPipe[1], F_SETFL, fcntl(g_stopPipe[1], F_GETFL) | O_NONBLOCK);  // never blocks the handler
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace vandrel::cli
