#pragma once
// What the in-process command-line tests share: a line split into its arguments at blanks, and
// one run of the command line with what it wrote to standard output and standard error.

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/CloudCommand.h"

namespace vandrel::test {

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct CliRun {
  int Status = 0;
  std::string Out, Err;
};

inline CliRun RunCli(const std::vector<std::string>& args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  cli::Console console{in, out, err};
  CliRun run;
  run.Status = cli::Run(args, console);
  run.Out = out.str();
  run.Err = err.str();
  return run;
}

// The names an `ls` printed, in its order: each line's text after its last double blank.
inline std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind("  ") + 2));
  return names;
}

}  // namespace vandrel::test
