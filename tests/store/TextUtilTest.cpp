/*
 * Checks the trimming and case helpers: TrimBlanks and TrimLeadingBlanks strip only spaces and
 * tabs, TrimWhitespace also strips carriage returns and line feeds, and the case comparisons treat
 * a prefix or a shorter string as different.
 */
#include "store/TextUtil.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(TextUtilTest, EachTrimRemovesOnlyItsOwnCharacters) {
  const std::string_view text = " \t\r\nA b\r\n\t ";
  EXPECT_EQ(TrimBlanks(text), "\r\nA b\r\n");
  EXPECT_EQ(TrimLeadingBlanks(text), "\r\nA b\r\n\t ");
  EXPECT_EQ(TrimWhitespace(text), "A b");
  EXPECT_EQ(TrimChars("--a-b--", "-"), "a-b");
  // Input made only of blanks, or empty input, trims to an empty string.
  for (std::string_view blank : {"", " ", "\t \t"}) {
    EXPECT_EQ(TrimBlanks(blank), "");
    EXPECT_EQ(TrimLeadingBlanks(blank), "");
  }
}

TEST(TextUtilTest, CaseIsIgnoredByteByByte) {
  EXPECT_EQ(LowerCase("X-Amz-Meta-A1"), "x-amz-meta-a1");
  EXPECT_EQ(UpperCase("en_gb"), "EN_GB");
  EXPECT_TRUE(EqualsIgnoreCase("Content-MD5", "content-md5"));
  EXPECT_FALSE(EqualsIgnoreCase("content-md5", "content-md"));
  EXPECT_TRUE(StartsWithIgnoreCase("X-AMZ-date: x", "x-amz-"));
  EXPECT_FALSE(StartsWithIgnoreCase("x-am", "x-amz-"));
}

}  // namespace
}  // namespace vandrel
