#include "app/cli/ProgressBar.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vandrel::cli {
namespace {

ProgressSnapshot snapshot(int64_t total, int64_t current, double speed, double left) {
  ProgressSnapshot s;
  s.Total = total;
  s.Current = current;
  s.Percent = total > 0 ? static_cast<int>(current * 100 / total) : -1;
  s.BytesPerSecond = speed;
  s.SecondsLeft = left;
  return s;
}

TEST(ProgressBarTest, LineShowsPositionBarPercentSpeedAndTimeLeft) {
  const std::string line = ProgressBar::Line(2, 5, "docs/a.bin", snapshot(1000, 500, 2 * 1048576.0, 75), 80);
  EXPECT_EQ(line.rfind("[2/5] docs/a.bin  [##########          ] 50%", 0), 0u) << line;
  EXPECT_NE(line.find("2 MB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("1:15 left"), std::string::npos) << line;

  // Unknown total and speed: no invented figures.
  const std::string unknown = ProgressBar::Line(1, 1, "x", snapshot(-1, 10, 0, -1), 80);
  EXPECT_NE(unknown.find("--%"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("--:-- left"), std::string::npos) << unknown;
}

TEST(ProgressBarTest, LongNamesKeepTheirEndAndTheLineFitsTheTerminal) {
  const std::string name = std::string(200, 'd') + "/the-file-name.bin";
  for (int width : {40, 80, 132}) {
    const std::string line = ProgressBar::Line(10, 20, name, snapshot(3LL << 30, 1LL << 30, 5e7, 3725), width);
    EXPECT_LT(static_cast<int>(line.size()), width) << line;
    EXPECT_NE(line.find("1:02:05 left"), std::string::npos) << line;
    if (width >= 80) {
      EXPECT_NE(line.find("file-name.bin  ["), std::string::npos) << line;
      EXPECT_EQ(line.find("[10/20] ..."), 0u) << line;
    }
  }
}

TEST(ProgressBarTest, RedrawsInPlaceAndClearsBeforeMessages) {
  std::ostringstream out;
  ProgressBar bar(out, 1, 80);
  bar.ItemStarted(7, "f", 10);
  bar.Update(7, snapshot(10, 10, 1, 0));
  bar.ItemFinished(7);
  const std::string text = out.str();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K");
}

// Several items at once share the one line: the oldest running item's name and how many run
// beside it, their bytes together; a report of one never shows another's figures as its own.
TEST(ProgressBarTest, SeveralRunningItemsShowAsOneLine) {
  std::ostringstream out;
  ProgressBar bar(out, 5, 100);
  auto last = [&] {
    const std::string text = out.str();
    return text.substr(text.rfind('\r') + 1);
  };
  bar.ItemStarted(1, "one.bin", 1000);
  bar.ItemStarted(2, "two.bin", 3000);
  bar.Update(2, snapshot(3000, 1000, 1000, 2));
  EXPECT_EQ(last().rfind("[2/5] one.bin +1  [#####               ] 25%", 0), 0u) << last();
  EXPECT_NE(last().find("0:03 left"), std::string::npos) << last();  // 3000 bytes to go at 1000 B/s

  bar.ItemFinished(1);
  bar.Update(2, snapshot(3000, 1500, 1000, 1.5));
  EXPECT_EQ(last().rfind("[2/5] two.bin  [##########          ] 50%", 0), 0u) << last();
  bar.ItemStarted(3, "three.bin", -1);  // a size not known: no percentage for the whole
  EXPECT_EQ(last().rfind("[3/5] two.bin +1  [                    ] --%", 0), 0u) << last();
}

}  // namespace
}  // namespace vandrel::cli
