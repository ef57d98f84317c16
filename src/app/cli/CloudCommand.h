#pragma once
// Runs one vandrel-cloud command line against the saved connections of DataFolder.

#include <iosfwd>
#include <string>
#include <vector>

#include "app/cli/Interrupt.h"

namespace vandrel::cli {

// Where the command reads and writes. Results go to Out, messages and errors to Err.
struct Console {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  bool InIsTerminal = false;   // the secret is then read without echo, after a prompt
  bool ErrIsTerminal = false;  // -P draws its bar only on a terminal
  int TerminalWidth = 80;
};

namespace ExitStatus {
inline constexpr int Success = 0;
inline constexpr int ItemFailed = 1;  // something failed; the other items still ran
inline constexpr int Usage = 2;
}  // namespace ExitStatus

// One line of standard input (without its line end) that holds a secret: on a terminal it is
// asked for with `prompt` and read without echo.
std::string ReadSecretLine(Console& io, const std::string& prompt);

// `args` are the arguments after the program name.
int Run(const std::vector<std::string>& args, Console& console);

// Ctrl-C or SIGTERM (InstallInterruptHandler) during a transfer stops it at once (a request
// waiting on a silent server included) and drops the items still waiting; the partial download is
// removed, the old file kept. During a sign-in it stops the wait for the browser. Otherwise, and
// at a second Ctrl-C, the program ends at once.

}  // namespace vandrel::cli
