#include <gtest/gtest.h>

#include "dialogs/DelimitedText.h"

namespace vandrel {
namespace {

using Lines = std::vector<std::string>;

TEST(DelimitedText, NoteLinesRoundTripThroughTheStoredForm) {
  const struct {
    Lines lines;
    std::string stored;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},                                  // one empty line is not "no line"
      {{"a", "b"}, "a|b"},
      {{" spaced ", "x y"}, " spaced |x y"},           // blanks are no delimiters
      {{"a|b", "c"}, "\"a|b\"|c"},                     // the delimiter inside an item
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},          // quotes doubled inside quotes
      {{"a", ""}, "a|"},                               // a trailing empty line survives
      {{"", "b"}, "|b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinDelimited(c.lines, '|'), c.stored);
    EXPECT_EQ(SplitDelimited(c.stored, '|'), c.lines) << c.stored;
  }
}

TEST(DelimitedText, TextBoxLinesIgnoreTheFinalLineBreak) {
  EXPECT_EQ(TextLines(""), Lines{});
  EXPECT_EQ(TextLines("a\n"), Lines{"a"});
  EXPECT_EQ(TextLines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(TextLines("\n"), Lines{""});
  // Text written by another program: an unterminated quote takes the rest.
  EXPECT_EQ(SplitDelimited("\"open|end", '|'), Lines{"open|end"});
}

}  // namespace
}  // namespace vandrel
