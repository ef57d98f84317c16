/*
 * Tests the application error log, which WriteErrLog appends to AppErrors.ini in the log folder as
 * 16-bit text where each line starts with U+FEFF and ends in CR LF. A new file first gets a
 * six-line header; each entry is then 50 blank columns, a 25-column right-aligned local date-time,
 * the cleaned message and its source in parentheses. A file that is too large, not 16-bit text or
 * empty is replaced by a new one. CleanErrLogMessage rewrites access-violation messages. The log
 * folder and a disabled switch are global settings, so tests that change them restore them.
 */
#include "diag/AppErrorLog.h"

#include <gtest/gtest.h>

#include <vector>

#include "diag/FileLog.h"
#include "diag/ReadFile.h"
#include "diag/TextCodec.h"
#include "store/AppPaths.h"

namespace vandrel {
namespace {

// The file's lines as UTF-8, split at CR LF; each must start with U+FEFF, which is removed.
std::vector<std::string> entries(const std::filesystem::path& file) {
  // The file holds only 16-bit units, so an odd byte count means it was written wrongly.
  const std::string bytes = test::ReadBytes(file);
  EXPECT_EQ(bytes.size() % 2, 0u);
  const std::u16string text = BytesToUtf16(bytes);
  std::vector<std::string> out;
  size_t start = 0;
  // Each pass takes the text up to the next CR LF and moves past those two units; if the last line
  // has no CR LF, start stops short of the end and the check after the loop fails.
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    std::u16string line = text.substr(start, end - start);
    EXPECT_TRUE(line.starts_with(u'\uFEFF')) << out.size();
    out.push_back(Utf16ToUtf8(line.substr(1)));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return out;
}

const std::string kDashes(55, '-');
const std::string kBlankColumns(50, ' ');

class AppErrorLogTest : public ::testing::Test {
 protected:
  // The header is written only when a new file is started, so each fixture test first removes the
  // file to begin from none.
  void SetUp() override { std::filesystem::remove(AppErrorsFile()); }
};

void expectHeader(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], kDashes);
  EXPECT_EQ(lines[1], "Vandrel: Application Error Log");
  EXPECT_EQ(lines[2], kDashes);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "");
}

// "<50 blanks><date-time right-aligned in 25><text>"
std::string textOf(const std::string& entry) {
  EXPECT_EQ(entry.substr(0, 50), kBlankColumns);
  const std::string date = entry.substr(50, 25);
  // The date-time fills the last 17 of the 25 columns, so the first 8 must be blanks.
  EXPECT_EQ(date, std::string(25 - 17, ' ') + date.substr(8)) << "right-aligned local date-time";
  return entry.substr(75);
}

TEST_F(AppErrorLogTest, NewFileStartsWithTheHeaderAndEntriesFollow) {
  // The CR LF inside the message is removed and the source follows in parentheses.
  WriteErrLog("Error converting date time to Vandrel format: bad\r\ndate", "Procedure not specified");
  WriteErrLog("second", "src");
  const auto lines = entries(AppErrorsFile());
  expectHeader(lines);
  // Six header lines plus the two entries.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(textOf(lines[6]), "Error converting date time to Vandrel format: baddate (Procedure not specified)");
  EXPECT_EQ(textOf(lines[7]), "second (src)");
  EXPECT_EQ(AppErrorsFile(), LogFolder() / "AppErrors.ini");
}

TEST_F(AppErrorLogTest, OversizedOrForeignFileStartsAgain) {
  const std::vector<std::pair<const char*, std::string>> unfit = {
      {"6 MiB", "\xFF\xFE" + std::string(6 * 1024 * 1024, 'a')},
      {"UTF-8 text", "plain text\r\n"},
      {"empty", ""},
  };
  for (const auto& [name, content] : unfit) {
    SCOPED_TRACE(name);
    test::WriteBytes(AppErrorsFile(), content);
    WriteErrLog("fresh", "src");
    const auto lines = entries(AppErrorsFile());
    expectHeader(lines);
    // Six header lines and one entry: nothing of the replaced content survives.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(textOf(lines[6]), "fresh (src)");
  }
}

TEST_F(AppErrorLogTest, FileJustUnderTheLimitIsKept) {
  WriteErrLog("first", "src");
  const auto size = std::filesystem::file_size(AppErrorsFile());
  // At exactly kAppErrorsMaxSize the file must still be appended to; if it had been started again
  // it would not grow past the limit.
  std::filesystem::resize_file(AppErrorsFile(), kAppErrorsMaxSize);  // pads with zero bytes
  WriteErrLog("second", "src");
  EXPECT_GT(std::filesystem::file_size(AppErrorsFile()), kAppErrorsMaxSize);
  EXPECT_GT(std::filesystem::file_size(AppErrorsFile()), size);
}

TEST(AppErrorLogCleanupTest, MessagesAreCleanedUp) {
  // The stack text is supplied by the caller, so the expected output can name fixed frames.
  const auto stack = [] { return std::string("frame1 | frame2"); };
  struct Case {
    const char* in;
    const char* out;
  };
  // The address and module are taken from the standard access-violation text, any second address
  // follows them and the stack comes last; a message that only contains "in module" is left as it
  // is.
  const Case cases[] = {
      {"Access violation at address 0040A1B2 in module 'CloudExplorer.exe'",
       "Generic Unhandled Error (0040A1B2) in CloudExplorer.exe. StackTrace: frame1 | frame2"},
      {"Access violation at address 0040A1B2 in module 'CloudExplorer.exe'. Read of address 00000000",
       "Generic Unhandled Error (0040A1B2) in CloudExplorer.exe. 00000000. StackTrace: frame1 | frame2"},
      {"Access violation at address 7FF6 in module 'x.dll'. Write of address 0C",
       "Generic Unhandled Error (7FF6) in x.dll. 0C. StackTrace: frame1 | frame2"},
      {"Connection Closed Gracefully.", "Connection closed due to unspecified reason."},
      {"It's a plain message in module x", "It's a plain message in module x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanErrLogMessage(c.in, stack), c.out);
}

TEST_F(AppErrorLogTest, AccessViolationEntryCarriesTheRealStack) {
  WriteErrLog("Access violation at address 00AB in module 'm.exe'", "src");
  const auto lines = entries(AppErrorsFile());
  ASSERT_EQ(lines.size(), 7u);
  const std::string text = textOf(lines[6]);
  const std::string prefix = "Generic Unhandled Error (00AB) in m.exe. StackTrace: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with(" (src)"));
  EXPECT_GT(text.size(), prefix.size() + 20) << "no stack text";
  // Without a stack source, the entry holds the real calling frames, WriteErrLog among them.
  EXPECT_NE(text.find("WriteErrLog"), std::string::npos) << text;
}

TEST_F(AppErrorLogTest, EmptyLogFolderDefaultsToTheDataFolderLog) {
  const auto saved = LogFolder();
  // An empty folder means the default, DataFolder()/Log/.
  SetLogFolder({});
  WriteErrLog("x", "y");
  EXPECT_EQ(LogFolder(), DataFolder() / "Log" / "");
  EXPECT_TRUE(std::filesystem::exists(DataFolder() / "Log" / "AppErrors.ini"));
  SetLogFolder(saved);
}

TEST_F(AppErrorLogTest, DisabledSwitchWritesNothing) {
  SetErrLogDisabled(true);
  WriteErrLog("x", "y");
  SetErrLogDisabled(false);
  EXPECT_FALSE(std::filesystem::exists(AppErrorsFile()));
}

}  // namespace
}  // namespace vandrel
