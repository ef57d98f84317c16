#pragma once
// What the in-process command-line tests share: a line split into its arguments at blanks,
// one run of the command line with what it wrote to standard output and standard error, and a
// fixture with a data folder of its own and the shipped settings.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/CloudCommand.h"
#include "store/AppPaths.h"
#include "store/BuildConfig.h"
#include "support/TempDir.h"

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

// A data folder of its own with the shipped settings (overrides cleared before and after);
// Cli runs one line and keeps what it printed.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataFolder(home_.path() / "data");
    BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
    BuildConfig::ClearOverrides();
  }
  void TearDown() override {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  int Cli(const std::string& line) {
    const CliRun run = RunCli(Words(line));
    out_ = run.Out;
    err_ = run.Err;
    return run.Status;
  }
  // The names `ls` printed, in its order.
  std::vector<std::string> Listed() const { return ListedNames(out_); }

  TempDir home_;
  std::string out_, err_;
};

}  // namespace vandrel::test
