// vandrel-cloud: the saved connections of the explorer from the command line.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/cli/CloudCommand.h"
#include "app/cli/ProgressBar.h"

int main(int argc, char** argv) {
  // iostreams stop synchronizing with C stdio, so output must go through the streams.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  vandrel::cli::Console console{std::cin, std::cout, std::cerr};
  console.InIsTerminal = isatty(STDIN_FILENO) == 1;
  console.ErrIsTerminal = isatty(STDERR_FILENO) == 1;
  // The width is read from standard error, where Console's Err writes.
  if (console.ErrIsTerminal) console.TerminalWidth = vandrel::cli::TerminalWidth(STDERR_FILENO);
  // The handler is installed before Run, so a signal during any command is handled.
  vandrel::cli::InstallInterruptHandler();
  const int status = vandrel::cli::Run(args, console);
  std::cout.flush();
  return status;
}
