// Every test of this program writes below one temporary data folder; the shared file log and the
// application error log go to its Log/ folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "diag/FileLog.h"
#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace {

class DiagEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Fixed, predictable local time texts.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    tzset();
    dir_ = std::make_unique<vandrel::test::TempDir>();
    vandrel::SetDataFolder(dir_->path());
    vandrel::SetLogFolder(dir_->path() / "Log" / "");
  }
  void TearDown() override {
    vandrel::Log().Flush();
    dir_.reset();
  }

 private:
  std::unique_ptr<vandrel::test::TempDir> dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DiagEnvironment);

}  // namespace
