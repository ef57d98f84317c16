#include "diag/CloudErrorLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "diag/ReadFile.h"
#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

using namespace std::chrono;
using test::ReadBytes;
using test::WriteBytes;

// 2024-01-02 10:11:12 UTC; the test environment runs in UTC with the C locale.
const system_clock::time_point kWhen = sys_days{year{2024} / 1 / 2} + hours{10} + minutes{11} + seconds{12};
// The text kWhen gives in UTC under the C locale: month/day/two-digit year, then the 24-hour time.
const std::string kWhenText = "01/02/24 10:11:12";

TEST(CloudErrorLogTest, OneDriveLoadRootFailureAppendsExactlyOneLine) {
  // The file lies in the shared data folder, so it is removed before the exact-content check.
  std::filesystem::remove(CloudErrorsFile());
  CloudErrorLog log(CloudErrorsFile());
  ASSERT_TRUE(log.Append(CloudErrorLabel("Errore OneDrive LoadRoot"), "Item not found", kWhen));
  // CloudErrorsFile is DataFolder()/CloudErrors.txt.
  EXPECT_EQ(ReadBytes(DataFolder() / "CloudErrors.txt"),
            kWhenText + " \\\\ Errore OneDrive LoadRoot \\\\ Item not found\r\n");

  // The second line is appended after the first, with the same layout.
  ASSERT_TRUE(log.Append(ApplicationExceptionLabel(), "Access denied", kWhen));
  EXPECT_EQ(ReadBytes(CloudErrorsFile()),
            kWhenText + " \\\\ Errore OneDrive LoadRoot \\\\ Item not found\r\n" + kWhenText +
                " \\\\ !!! Application Exception !!! \\\\ Access denied\r\n");
}

TEST(CloudErrorLogTest, WriteCloudErrorUsesTheDataFolderAndRedactsSecrets) {
  std::filesystem::remove(CloudErrorsFile());
  // WriteCloudError stamps the current time, so only the part after the date-time is checked.
  ASSERT_TRUE(WriteCloudError(CloudErrorLabel("Errore Google LoadRoot"),
                              "401 for https://x/?access_token=ya29.secret&alt=json"));
  const std::string text = ReadBytes(CloudErrorsFile());
  // The token value up to "&" becomes "***" and the following parameter is kept.
  EXPECT_NE(text.find(" \\\\ Errore Google LoadRoot \\\\ 401 for https://x/?access_token=***&alt=json\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ya29"), std::string::npos);
}

struct EncodingCase {
  const char* name;
  std::string before;    // the file's content before the append ("" = no file)
  const char* charset;   // 8-bit character set for files without a mark
  const char* message;   // UTF-8
  std::string after;     // expected content
};

// Each code unit becomes two bytes, low byte first; u16be below writes the high byte first.
std::string u16le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF), out += static_cast<char>(c >> 8);
  return out;
}
std::string u16be(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c >> 8), out += static_cast<char>(c & 0xFF);
  return out;
}

const std::string kLabel = " \\\\ Errore Dropbox LoadRoot \\\\ ";

// Lets the test framework name the case and character set in failure messages.
void PrintTo(const EncodingCase& c, std::ostream* out) { *out << c.name << " (" << c.charset << ")"; }

class CloudErrorEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(CloudErrorEncodingTest, KeepsOrChoosesTheFileEncoding) {
  const auto& c = GetParam();
  test::TempDir dir;
  const auto file = dir / "CloudErrors.txt";
  if (!c.before.empty()) WriteBytes(file, c.before);
  // In NewFileLatin1 the two-byte UTF-8 sequence in the message is written as the single Latin-1
  // byte \xE8.
  ASSERT_TRUE(CloudErrorLog(file, c.charset).Append(kLabel, c.message, kWhen));
  EXPECT_EQ(ReadBytes(file), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, CloudErrorEncodingTest,
    ::testing::Values(
        EncodingCase{"NewFileUtf8Locale", "", "UTF-8", "Caff\xC3\xA8",
                     kWhenText + kLabel + "Caff\xC3\xA8\r\n"},
        EncodingCase{"NewFileLatin1", "", "ISO-8859-1", "Caff\xC3\xA8", kWhenText + kLabel + "Caff\xE8\r\n"},
        EncodingCase{"Utf8MarkKept", "\xEF\xBB\xBFold\r\n", "ISO-8859-1", "\xE2\x82\xAC",
                     "\xEF\xBB\xBFold\r\n" + kWhenText + kLabel + "\xE2\x82\xAC\r\n"},
        EncodingCase{"Utf16LeMarkKept", u16le(u"\uFEFFold\r\n"), "ISO-8859-1", "\xE2\x82\xAC",
                     u16le(u"\uFEFFold\r\n" + std::u16string(kWhenText.begin(), kWhenText.end()) +
                           std::u16string(kLabel.begin(), kLabel.end()) + u"\u20AC\r\n")},
        EncodingCase{"Utf16BeMarkKept", u16be(u"\uFEFFold\r\n"), "ISO-8859-1", "x",
                     u16be(u"\uFEFFold\r\n" + std::u16string(kWhenText.begin(), kWhenText.end()) +
                           std::u16string(kLabel.begin(), kLabel.end()) + u"x\r\n")},
        // The euro sign has no Latin-1 code: the whole file becomes UTF-8 with a mark, old lines too.
        EncodingCase{"UnrepresentableConvertsFile", "Caff\xE8\r\n", "ISO-8859-1", "10 \xE2\x82\xAC",
                     "\xEF\xBB\xBF" "Caff\xC3\xA8\r\n" + kWhenText + kLabel + "10 \xE2\x82\xAC\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight threads each append 150 lines to one log; every line read back must be whole and unique.
TEST(CloudErrorLogTest, ConcurrentAppendsGiveWholeLinesOnly) {
  test::TempDir dir;
  CloudErrorLog log(dir / "CloudErrors.txt", "UTF-8");
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lengths vary so that interleaved writes could not line up by chance.
        const std::string message = "t" + std::to_string(t) + "-" + std::to_string(i) + " " +
                                    std::string(static_cast<size_t>((t * 37 + i * 11) % 300), 'x');
        ASSERT_TRUE(log.Append(kLabel, message, kWhen));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream in(ReadBytes(dir / "CloudErrors.txt"));
  std::set<std::string> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    // getline drops the LF, so a whole line still ends in the CR.
    ASSERT_TRUE(line.ends_with("\r")) << line;
    ASSERT_TRUE(line.starts_with(kWhenText + kLabel + "t")) << line;
    const std::string body = line.substr(kWhenText.size() + kLabel.size());
    const std::string id = body.substr(0, body.find(' '));
    // The x run lies between the id's following space and the CR, hence size minus the id and two
    // characters.
    const std::string xs = body.substr(id.size() + 1, body.size() - id.size() - 2);
    ASSERT_EQ(xs.find_first_not_of('x'), std::string::npos) << line;
    seen.insert(id);
  }
  EXPECT_EQ(count, kThreads * kLines);
  // As many distinct ids as lines: no line was lost, merged or written twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(CloudErrorLogTest, FailureToWriteIsReportedNotThrown) {
  test::TempDir dir;
  // A regular file stands where the log's folder should be, so the log file cannot be opened.
  WriteBytes(dir / "not-a-folder", "x");
  CloudErrorLog log(dir / "not-a-folder" / "CloudErrors.txt");
  EXPECT_FALSE(log.Append(kLabel, "message", kWhen));
}

}  // namespace
}  // namespace vandrel
