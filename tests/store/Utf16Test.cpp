#include "store/Utf16.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

const std::u16string R(1, char16_t(0xFFFD));

// The two repairs differ only in how much of a malformed sequence one U+FFFD covers.
TEST(Utf16Test, MalformedUtf8IsRepairedPerByteOrPerSequence) {
  const struct {
    std::string utf8;
    std::u16string perByte, perSequence;
  } cases[] = {
      {"\xE2\x82" "A", R + R + u"A", R + u"A"},                 // continuation missing mid-sequence
      {"x\xF0\x9F\x98", u"x" + R + R + R, u"x" + R},            // cut short at the end
      {"\xED\xA0\x80", R + R + R, R},                           // encoded surrogate
      {"\xE0\x80\xAF", R + R + R, R},                           // overlong
      {"\xF4\x90\x80\x80", R + R + R + R, R},                   // beyond U+10FFFF
      {"\xC1\xBF", R + R, R + R},                               // lead byte that can never start
      {"\xF5\x80", R + R, R + R},                               //   a valid sequence
      {"\xEF\xBF\xBD\xF0\x9F\x98\x80", R + u"\U0001F600", R + u"\U0001F600"},  // valid input
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8, Utf8Repair::PerByte), c.perByte);
    EXPECT_EQ(Utf8ToUtf16(c.utf8, Utf8Repair::PerSequence), c.perSequence);
  }
}

TEST(Utf16Test, DecodeTellsAnEncodedReplacementCharacterFromBrokenBytes) {
  const Utf8Step encoded = DecodeUtf8("\xEF\xBF\xBD", 0);
  EXPECT_TRUE(encoded.valid);
  EXPECT_EQ(encoded.length, 3u);
  const Utf8Step broken = DecodeUtf8("a\xEF\xBF", 1, Utf8Repair::PerSequence);
  EXPECT_FALSE(broken.valid);
  EXPECT_EQ(broken.codePoint, kReplacementChar);
  EXPECT_EQ(broken.length, 2u);
}

}  // namespace
}  // namespace vandrel
