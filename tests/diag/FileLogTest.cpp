/*
 * Tests the file log: LogWriter writes each entry to a file named by RotatingLogSink::FileName
 * from the module, a two-digit number and the entry's tag, and the shared Log() writes below
 * FileLogFolder() tagged with the executable's name. Lines carry a timestamp, padded thread id and
 * level fields, the text and the tag, with URL signatures masked. When a file passes its size
 * limit it becomes backup 01, the older backups shift up by one and the oldest beyond the limit is
 * dropped. Entries are read back only after Flush returns true, and each caller's Flush covers
 * that caller's lines.
 */
#include "diag/FileLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "diag/ReadFile.h"
#include "diag/RotatingLogSink.h"
#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Lines split at LF; any CR stays in the line.
std::vector<std::string> lines(const std::filesystem::path& file) {
  std::istringstream in(test::ReadBytes(file));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(FileLogTest, FileNameCarriesModuleTwoDigitNumberAndTag) {
  EXPECT_EQ(RotatingLogSink::FileName("CloudExplorer", 0, "CloudExplorer.exe"),
            "CloudExplorer.00.CloudExplorer.exe.log");
  // The number is always two digits: 5 gives "05".
  EXPECT_EQ(RotatingLogSink::FileName("explorer", 5, "explorer"), "explorer.05.explorer.log");
}

TEST(FileLogTest, SharedLogWritesEveryLevelTaggedWithTheExecutable) {
  EXPECT_EQ(DefaultLogTag(), "diag_tests");
  EXPECT_EQ(Log().Folder(), FileLogFolder());
  Log().Debug("debug entry", DefaultLogTag());
  Log().Info("info entry", DefaultLogTag());
  Log().Warning("warning entry", DefaultLogTag());
  // Three arguments give "where > what", tab, text; two give "where", tab, text; a numeric code is
  // written as "code:text".
  LogError("TfAmazon.LoadBuckets", "ListBuckets", "Access denied");
  LogError("ReadIniString", "cannot open file");
  LogError("TfAmazon.Upload", "WriteObject", "PUT https://b.s3/k?X-Amz-Signature=abcdef failed");
  LogError("TfAmazon.Start", "Amazon.AcquireBucket", 100353, "Connection refused");
  ASSERT_TRUE(Log().Flush());

  const auto file = FileLogFolder() / "diag_tests.00.diag_tests.log";
  const auto written = lines(file);
  // The shared log may already hold lines from other tests, so only the last seven are checked.
  ASSERT_GE(written.size(), 7u);
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[TID \d+ *\]\[[A-Z]+ *\] .* \[diag_tests\])");
  for (const auto& line : written) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // Thread id left-aligned in 8, level left-aligned in 10.
    const auto tid = line.find("[TID ");
    // "[TID " is 5 characters and the id column is 8, so "][" starts 13 after it; the level's "] "
    // then starts 11 after "][" plus 3, at 25.
    EXPECT_EQ(line.find("][", tid), tid + 5 + 8) << line;
    EXPECT_EQ(line.find("] ", tid + 14), tid + 14 + 10 + 1) << line;
  }
  // The fields before the level have fixed widths, so one offset taken from the first line fits
  // every line.
  const auto tail = [&](size_t i) { return written[written.size() - 7 + i].substr(written[0].find("][") + 2); };
  EXPECT_EQ(tail(0), "DEBUG     ] debug entry [diag_tests]");
  EXPECT_EQ(tail(1), "INFO      ] info entry [diag_tests]");
  EXPECT_EQ(tail(2), "WARNING   ] warning entry [diag_tests]");
  EXPECT_EQ(tail(3), "ERROR     ] TfAmazon.LoadBuckets > ListBuckets\tAccess denied [diag_tests]");
  EXPECT_EQ(tail(4), "ERROR     ] ReadIniString\tcannot open file [diag_tests]");
  EXPECT_EQ(tail(5), "ERROR     ] TfAmazon.Upload > WriteObject\tPUT https://b.s3/k?X-Amz-Signature=*** failed [diag_tests]");
  EXPECT_EQ(tail(6), "ERROR     ] TfAmazon.Start > Amazon.AcquireBucket\t100353:Connection refused [diag_tests]");
}

TEST(FileLogTest, FolderIsDataFolderLogUnlessLogFolderIsSet) {
  const auto saved = LogFolder();
  SetLogFolder({});
  EXPECT_EQ(FileLogFolder(), DataFolder() / "Log" / "");
  SetLogFolder("/somewhere/else/");
  EXPECT_EQ(FileLogFolder(), std::filesystem::path("/somewhere/else/"));
  SetLogFolder(saved);
}

TEST(FileLogTest, RotatesIntoFiveBackupsAndDropsTheOldest) {
  test::TempDir dir;
  {
    // A 400-byte limit and 5 backups: files 00 to 05 at most.
    LogWriter writer(dir.path(), "mod", 400, 5);
    // Each entry is over 50 characters before the line prefix, so 60 of them need far more than
    // six 400-byte files.
    for (int i = 0; i < 60; ++i) writer.Info("entry " + std::to_string(i) + std::string(40, '.'), "tag");
    ASSERT_TRUE(writer.Flush());
  }
  for (int n = 0; n <= 5; ++n) {
    const auto file = dir / RotatingLogSink::FileName("mod", n, "tag");
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_LE(std::filesystem::file_size(file), 400u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / RotatingLogSink::FileName("mod", 6, "tag")));
  // The newest entry is in file 00, the oldest ones are gone.
  const auto current = lines(dir / "mod.00.tag.log");
  EXPECT_NE(current.back().find("entry 59."), std::string::npos);
  for (int n = 0; n <= 5; ++n)
    for (const auto& line : lines(dir / RotatingLogSink::FileName("mod", n, "tag")))
      EXPECT_EQ(line.find("entry 0."), std::string::npos);
  // Files are filled in order: file 01 holds the entries just before file 00's first one.
  const auto previous = lines(dir / "mod.01.tag.log");
  const auto number = [](const std::string& line) {
    const auto at = line.find("entry ") + 6;
    return std::stoi(line.substr(at, line.find('.', at) - at));
  };
  // File 01's last entry directly precedes file 00's first, so rotation moves a full 00 to 01 and
  // starts 00 anew.
  EXPECT_EQ(number(previous.back()) + 1, number(current.front()));
}

TEST(FileLogTest, EachTagHasItsOwnFile) {
  test::TempDir dir;
  LogWriter writer(dir.path(), "mod");
  // The second argument is the tag, so each of these entries goes to a file of its own.
  writer.Error("one", "first");
  writer.Error("two", "second");
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(lines(dir / "mod.00.first.log").size(), 1u);
  EXPECT_EQ(lines(dir / "mod.00.second.log").size(), 1u);
}

// Four threads, each with its own tag, write and flush 25 times; a failed flush or a line not yet
// in the file counts as missing.
TEST(FileLogTest, AFlushWaitsForItsOwnCallersLinesWhileOthersFlushToo) {
  test::TempDir dir;
  LogWriter writer(dir.path(), "mod");
  std::vector<std::thread> threads;
  std::atomic<int> missing{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string tag = "tag" + std::to_string(t);
      for (int i = 0; i < 25; ++i) {
        const std::string entry = "entry " + std::to_string(t) + "-" + std::to_string(i);
        writer.Info(entry, tag);
        // Another thread's flush must not let this one return before its own line is written.
        if (!writer.Flush() || test::ReadBytes(dir / ("mod.00." + tag + ".log")).find(entry) == std::string::npos)
          ++missing;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
}

}  // namespace
}  // namespace vandrel
