// Every test program finds its data folder (and with it the file log) below a temporary folder of
// its own instead of the user's, unless a test sets another; the folder goes when the tests end.
// Programs a test starts inherit it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

class TestDataHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("vandrel-test-home-" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

const auto* const kTestDataHome = ::testing::AddGlobalTestEnvironment(new TestDataHome);

}  // namespace
