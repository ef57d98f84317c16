// Shared encoders, date codecs, digests and the byte-size text.

#include <gtest/gtest.h>

#include <climits>

#include "storage/CloudUtils.h"
#include "storage/DateCodec.h"
#include "storage/Digest.h"
#include "storage/HeaderLines.h"
#include "storage/PercentEncoding.h"
#include "storage/Stream.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

using namespace std::chrono;

// At turns whole Unix seconds plus microseconds into a TimePoint; duration_cast truncates anything
// finer than the TimePoint's own tick.
TimePoint At(long long unixSeconds, long long micros = 0) {
  return TimePoint(duration_cast<TimePoint::duration>(seconds(unixSeconds) + microseconds(micros)));
}

TEST(PercentEncodingTest, Table) {
  struct Case {
    std::string text, encoded, path;
  };
  // Each row gives the input text, its fully escaped form and its path form. The two forms differ
  // only in "/", which the path encoder keeps: "a b/c" becomes "a%20b%2Fc" but "a%20b/c".
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc", "a%20b/c"},
      {"*+=&?#%", "%2A%2B%3D%26%3F%23%25", "%2A%2B%3D%26%3F%23%25"},
      {"caff\xC3\xA8/\xE2\x82\xAC", "caff%C3%A8%2F%E2%82%AC", "caff%C3%A8/%E2%82%AC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentEncode(c.text), c.encoded) << c.text;
    EXPECT_EQ(PercentEncodePath(c.text), c.path) << c.text;
    // Decoding the fully escaped form must give back the exact input, so every row is also a round
    // trip.
    EXPECT_EQ(PercentDecode(c.encoded), c.text) << c.encoded;
  }
  // The second argument lists extra characters to leave unescaped, so "a=b,c" passes through
  // unchanged.
  EXPECT_EQ(PercentEncodeExcept("a=b,c", "=,"), "a=b,c");
  // Lower-case hex decodes; broken escapes and "+" stay as they are.
  EXPECT_EQ(PercentDecode("a%2fb%zz%4+%"), "a/b%zz%4+%");
}

TEST(DateCodecTest, FormatsAndParsesTheServiceForms) {
  const TimePoint awsExample = At(1369353600);  // 2013-05-24 00:00:00 UTC
  EXPECT_EQ(FormatHttpDate(awsExample), "Fri, 24 May 2013 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(At(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatIso8601Basic(awsExample), "20130524T000000Z");
  // FormatIso8601 drops the fraction by default. With true it writes milliseconds, cutting 123456
  // µs down to ".123" rather than rounding.
  EXPECT_EQ(FormatIso8601(At(1369353600, 123456)), "2013-05-24T00:00:00Z");
  EXPECT_EQ(FormatIso8601(At(1369353600, 123456), true), "2013-05-24T00:00:00.123Z");

  struct Case {
    const char* text;
    std::optional<TimePoint> (*parse)(std::string_view);
    std::optional<TimePoint> expected;
  };
  // A nullopt expectation means the parser must reject the text. HTTP dates: "10:49:37 +0200" is
  // 08:49:37 UTC, and a missing seconds field or a day such as 31 Feb fails. ISO: offsets are
  // subtracted, so "02:30:00+02:30" is midnight UTC. Lower-case t and z and a missing seconds
  // field are accepted. Fraction digits beyond microseconds are dropped. Month 13, an empty
  // fraction, a space separator and empty text all fail.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", ParseHttpDate, At(784111777)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", ParseHttpDate, At(784111777)},
      {"Sun, 6 Nov 1994 10:49:37 +0200", ParseHttpDate, At(784111777)},
      {"Sun, 06 Nov 1994 08:49 GMT", ParseHttpDate, std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", ParseHttpDate, std::nullopt},
      {"20130524T000000Z", ParseIso8601Basic, At(1369353600)},
      {"20130524T000000", ParseIso8601Basic, std::nullopt},
      {"2013-05-24T00:00:00Z", ParseIso8601, At(1369353600)},
      {"2013-05-24T00:00:00.123456789Z", ParseIso8601, At(1369353600, 123456)},
      {"2013-05-24T02:30:00+02:30", ParseIso8601, At(1369353600)},
      {"2013-05-23T22:00:00-02:00", ParseIso8601, At(1369353600)},
      {"2013-05-24t00:00:00z", ParseIso8601, At(1369353600)},
      {"2013-05-24T00:00Z", ParseIso8601, At(1369353600)},
      {"2013-13-24T00:00:00Z", ParseIso8601, std::nullopt},
      {"2013-05-24T00:00:00.Z", ParseIso8601, std::nullopt},
      {"2013-05-24 00:00:00", ParseIso8601, std::nullopt},
      {"", ParseIso8601, std::nullopt},
  };
  // EXPECT_EQ on optionals checks both presence and value, so a parse that succeeds on a nullopt
  // row fails the test.
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.text), c.expected) << c.text;
}

TEST(DateCodecTest, DayNumbersRoundTrip) {
  struct Case {
    double value;
    TimePoint time;
  };
  // Day numbers count days from 1899-12-30, with the fraction as time of day. 36526.5 is 36526
  // days after that base, which is 10957 days after 25569 (the Unix epoch). That gives 946684800
  // s, plus half a day (43200 s), for 946728000. For negatives, the whole part steps back in days
  // while the fraction still counts forward. So -1.25 is one day back plus 6 hours (21600 s), not
  // 1.25 days back.
  const Case cases[] = {
      {0.0, At(-2209161600)},             // 1899-12-30 00:00
      {25569.0, At(0)},                   // 1970-01-01
      {36526.5, At(946728000)},           // 2000-01-01 12:00
      {-1.25, At(-2209161600 - 86400 + 21600)},  // 1899-12-29 06:00
      {41418.0, At(1369353600)},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ToDayNumber(c.time), c.value);
    EXPECT_EQ(FromDayNumber(c.value), c.time) << c.value;
  }
  // Millisecond resolution survives the double.
  const TimePoint precise = At(1700000000, 123000);
  EXPECT_EQ(FromDayNumber(ToDayNumber(precise)), precise);
}

TEST(DigestTest, KnownAnswers) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string data = "what do ya want for nothing?";
  EXPECT_EQ(ToHex(Hmac(DigestAlgorithm::MD5, "Jefe", data)), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(ToHex(Hmac(DigestAlgorithm::SHA1, "Jefe", data)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(ToHex(Hmac(DigestAlgorithm::SHA256, "Jefe", data)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(ToHex(Hmac(DigestAlgorithm::SHA256, ByteArray{}, "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // With true, ToHex writes upper-case digits, while the hex digests above come out lower-case.
  EXPECT_EQ(ToHex(ByteArray{0x0A, 0xFF}, true), "0AFF");

  // Block by block equals all at once, and the hasher starts over after Final.
  Hasher hasher(DigestAlgorithm::SHA256);
  // The empty part checks that an Update with no bytes leaves the running digest unchanged.
  for (const char* part : {"wh", "at do ya want ", "", "for nothing?"}) hasher.Update(part);
  EXPECT_EQ(hasher.Final(), Digest(DigestAlgorithm::SHA256, data));
  hasher.Update("abc");
  EXPECT_EQ(hasher.Final(), Digest(DigestAlgorithm::SHA256, "abc"));
}

TEST(CloudUtilsTest, FormatByteSize) {
  struct Case {
    std::int64_t size;
    const char* text;
  };
  // Sizes up to 1024 stay in bytes, so exactly 1024 KB is still KB and 1048577 becomes MB. Up to
  // two decimals are rounded, then trailing zeros go: 1234/1024 ≈ 1.205 gives "1,21", 1025 gives
  // "1", and 5368709119 just under 5 GB gives "5". Negative sizes use their magnitude. LLONG_MIN
  // is 2^63 bytes, or 2^33 GB, so GB is the largest unit and the magnitude does not overflow.
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1024, "1024 bytes"},
      {1025, "1 KB"},
      {1234, "1,21 KB"},
      {1536, "1,5 KB"},
      {1048576, "1024 KB"},
      {1048577, "1 MB"},
      {1073741824, "1024 MB"},
      {1288490189, "1,2 GB"},
      {5368709119, "5 GB"},
      {-1536, "1,5 KB"},
      {LLONG_MIN, "8589934592 GB"},
  };
  // The second argument is the decimal separator used in place of the locale's.
  for (const auto& c : cases) EXPECT_EQ(TCloudUtils::FormatByteSize(c.size, ","), c.text) << c.size;
  EXPECT_EQ(TCloudUtils::FormatByteSize(1536), "1.5 KB");  // the "C" locale of the test program
}

TEST(CloudUtilsTest, GetFileSize) {
  test::TempDir folder;
  {
    // The stream lives only inside this block, so it is closed before the size is read from disk.
    FileStream file(folder / "five.bin", FileStream::Mode::Create);
    file.WriteString("12345");
  }
  EXPECT_EQ(TCloudUtils::GetFileSize(folder / "five.bin"), 5);
  // A missing file and a directory both report 0 rather than throwing.
  EXPECT_EQ(TCloudUtils::GetFileSize(folder / "missing.bin"), 0);
  EXPECT_EQ(TCloudUtils::GetFileSize(folder.path()), 0);
}

TEST(HeaderLinesTest, LookupIsCaseInsensitiveAndTrimmed) {
  // Names match case-insensitively and values are trimmed. The first of the two duplicate names
  // wins, giving "1". A line without a colon is a header with an empty value, which FindHeader
  // tells apart from an absent one. RemoveHeader drops every match and returns how many it
  // removed.
  std::vector<std::string> lines = {"Content-Type:  text/plain ", "x-amz-meta-a: 1", "X-Amz-Meta-A: 2", "Bare"};
  EXPECT_EQ(HeaderOf(lines, "content-type"), "text/plain");
  EXPECT_EQ(HeaderOf(lines, "X-AMZ-META-A"), "1");
  EXPECT_EQ(FindHeader(lines, "bare"), std::optional<std::string>(""));
  EXPECT_EQ(FindHeader(lines, "missing"), std::nullopt);
  EXPECT_EQ(RemoveHeader(lines, "x-amz-meta-a"), 2u);
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace vandrel
