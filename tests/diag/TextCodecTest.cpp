/*
 * Tests the text conversions between UTF-8, UTF-16 and its byte form, the replacement of malformed
 * UTF-8, and conversion to and from named eight-bit charsets. A character the charset lacks, or an
 * unknown charset name, gives nullopt instead of a lossy string.
 */
#include "diag/TextCodec.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(TextCodecTest, Utf16RoundTripKeepsCharactersOutsideTheBasicPlane) {
  const std::string text = "a\xC3\xA8\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a è € 😀 z
  const std::u16string wide = Utf8ToUtf16(text);
  // The character outside the basic plane must become a surrogate pair, so five characters give
  // six UTF-16 units.
  EXPECT_EQ(wide, (std::u16string{u'a', u'\u00E8', u'\u20AC', char16_t(0xD83D), char16_t(0xDE00), u'z'}));
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  EXPECT_EQ(BytesToUtf16(Utf16ToBytes(wide, true), true), wide);
  // Called without the flag, the byte form stores each unit low byte first.
  EXPECT_EQ(Utf16ToBytes(u"\u20AC"), std::string("\xAC\x20", 2));
}

TEST(TextCodecTest, MalformedInputBecomesReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok\xC3", "ok\xEF\xBF\xBD"},                            // truncated sequence at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeUtf8(in), out);
  // A lone high surrogate is replaced on its own, and the unit that follows it still comes
  // through.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD800), u'x'}), "\xEF\xBF\xBDx");
}

TEST(TextCodecTest, EightBitCharsetsRefuseWhatTheyCannotHold) {
  EXPECT_EQ(Utf8ToCharset("Caff\xC3\xA8", "ISO-8859-1"), std::optional<std::string>("Caff\xE8"));
  EXPECT_EQ(Utf8ToCharset("\xE2\x82\xAC", "ISO-8859-1"), std::nullopt);
  EXPECT_EQ(Utf8ToCharset("\xE2\x82\xAC", "ISO-8859-15"), std::optional<std::string>("\xA4"));
  EXPECT_EQ(CharsetToUtf8("\xE8", "ISO-8859-1"), std::optional<std::string>("\xC3\xA8"));
  EXPECT_EQ(Utf8ToCharset("x", "NO-SUCH-CHARSET"), std::nullopt);
  EXPECT_TRUE(IsUtf8Charset("utf8"));
  EXPECT_TRUE(IsUtf8Charset("UTF-8"));
  EXPECT_FALSE(IsUtf8Charset("ISO-8859-1"));
}

}  // namespace
}  // namespace vandrel
