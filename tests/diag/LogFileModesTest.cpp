// The logs can hold names, hosts and messages of a user's storage: what the program creates for
// them is readable by its owner only, and a file that is already there keeps its mode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "diag/AppErrorLog.h"
#include "diag/CloudErrorLog.h"
#include "diag/FileLog.h"
#include "diag/ReadFile.h"
#include "diag/RotatingLogSink.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LogFileModesTest : public ::testing::Test {
 protected:
  void SetUp() override { savedUmask_ = ::umask(022); }
  void TearDown() override { ::umask(savedUmask_); }
  test::TempDir dir;

 private:
  mode_t savedUmask_ = 0;
};

TEST_F(LogFileModesTest, NewLogsAndTheirFoldersAreForTheOwnerOnly) {
  const auto data = dir / "data";
  ASSERT_TRUE(CloudErrorLog(data / "CloudErrors.txt", "UTF-8").Append(" \\\\ x \\\\ ", "failed"));

  const auto savedLogFolder = LogFolder();
  SetLogFolder(data / "Log" / "");
  WriteErrLog("failed", "Procedure not specified");
  SetLogFolder(savedLogFolder);

  {
    LogWriter writer(data / "Log", "mod", 200, 2);
    for (int i = 0; i < 10; ++i) writer.Error("entry " + std::to_string(i) + std::string(40, '.'), "tag");
    ASSERT_TRUE(writer.Flush());
  }
  for (const auto& folder : {data, data / "Log"}) EXPECT_EQ(modeOf(folder), 0700u) << folder;
  for (const auto& file : {data / "CloudErrors.txt", data / "Log" / "AppErrors.ini", data / "Log" / "mod.00.tag.log",
                           data / "Log" / "mod.01.tag.log", data / "Log" / "mod.02.tag.log"})
    EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(LogFileModesTest, AnExistingFileKeepsItsMode) {
  const auto file = dir / "CloudErrors.txt";
  test::WriteBytes(file, "Caff\xE8\r\n");
  ::chmod(file.c_str(), 0640);
  // A line Latin-1 cannot hold rewrites the whole file as UTF-8.
  ASSERT_TRUE(CloudErrorLog(file, "ISO-8859-1").Append(" \\\\ x \\\\ ", "10 \xE2\x82\xAC"));
  EXPECT_TRUE(test::ReadBytes(file).starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(modeOf(file), 0640u);
}

}  // namespace
}  // namespace vandrel
