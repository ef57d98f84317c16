/*
 * Draws one terminal status line, redrawn in place, for a batch of transfers. ItemStarted adds an
 * item to running_, which is keyed by queue id so the smallest id comes first, and Update replaces
 * that item's snapshot; both then redraw. ItemFinished removes the item and only clears the line,
 * so the next Update draws it again. Draw merges the running snapshots into one and hands it to
 * the static Line, which fits the counter, name, bar and figures into the width. drawn_ lets Clear
 * skip writing when nothing is on screen.
 */
#include "app/cli/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "storage/CloudUtils.h"

namespace vandrel::cli {
namespace {

// Negative or non-finite seconds give "--:--". Other values are rounded to whole seconds, shown as
// h:mm:ss from an hour up and m:ss below it, so 3725.4 gives "1:02:05" and 65 gives "1:05".
std::string formatDuration(double seconds) {
  if (seconds < 0 || !std::isfinite(seconds)) return "--:--";
  const long long s = std::llround(seconds);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// The width is raised to at least 40 columns, so Line has some room even when the terminal reports
// fewer.
ProgressBar::ProgressBar(std::ostream& out, int itemCount, int width)
    : out_(out), count_(itemCount), width_(std::max(width, 40)) {}

void ProgressBar::ItemStarted(uint64_t id, const std::string& name, int64_t size) {
  // started_ counts every start, so the "[index/count]" head shows how many items have begun, not
  // the position of the item named.
  ++started_;
  Running& item = running_[id];
  item.Name = name;
  item.Snapshot.Total = size;
  // A Percent of -1 marks an unknown size, which Line shows as "--%" with an empty bar.
  item.Snapshot.Percent = size > 0 ? 0 : -1;
  Draw();
}

void ProgressBar::Update(uint64_t id, const ProgressSnapshot& snapshot) {
  auto item = running_.find(id);
  // Reports for an id that was never started or has already finished are dropped, so a late update
  // cannot bring back a finished item.
  if (item == running_.end()) return;
  item->second.Snapshot = snapshot;
  Draw();
}

void ProgressBar::ItemFinished(uint64_t id) {
  running_.erase(id);
  Clear();
}

void ProgressBar::Draw() {
  if (running_.empty()) return;
  // The running items as one: sizes and bytes summed, speeds added.
  ProgressSnapshot all;
  // A single item of unknown size makes the combined total unknown, so there is then no combined
  // percentage or time left.
  bool totalKnown = true;
  for (const auto& [id, item] : running_) {
    const ProgressSnapshot& s = item.Snapshot;
    if (s.Total > 0)
      all.Total += s.Total;
    else
      totalKnown = false;
    all.Current += s.Current;
    all.BytesPerSecond += s.BytesPerSecond;
  }
  if (totalKnown && all.Total > 0) {
    // Current is capped at Total so the result stays at or below 100. For example, items of 100
    // and 300 bytes with 50 and 150 done give 200 * 100 / 400 = 50.
    all.Percent = static_cast<int>(std::min<int64_t>(all.Current, all.Total) * 100 / all.Total);
    if (all.BytesPerSecond > 0) all.SecondsLeft = static_cast<double>(all.Total - all.Current) / all.BytesPerSecond;
  } else {
    all.Total = -1;
  }
  // A lone item is shown with its own snapshot as reported, not with the recomputed figures.
  if (running_.size() == 1) all = running_.begin()->second.Snapshot;
  std::string name = running_.begin()->second.Name;
  // For example, three running items show the smallest id's name followed by " +2".
  if (running_.size() > 1) name += " +" + std::to_string(running_.size() - 1);
  // "\r" returns to column 0, and "\x1b[K" erases whatever a longer earlier line left to the
  // right.
  out_ << '\r' << Line(started_, count_, name, all, width_) << "\x1b[K" << std::flush;
  drawn_ = true;
}

void ProgressBar::Clear() {
  // Nothing is written when nothing has been drawn since the last clear, so repeated finishes
  // print nothing.
  if (!drawn_) return;
  out_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

std::string ProgressBar::Line(int index, int count, const std::string& name, const ProgressSnapshot& snapshot,
                              int width) {
  constexpr int kBar = 20;
  const int percent = std::clamp(snapshot.Percent, -1, 100);
  std::string bar(kBar, ' ');
  // The bar fills proportionally; 45% fills 45 * 20 / 100 = 9 of the 20 characters.
  if (percent >= 0) std::fill_n(bar.begin(), percent * kBar / 100, '#');

  const std::string figures = (percent >= 0 ? std::to_string(percent) + "%" : std::string("--%")) + "  " +
                              TCloudUtils::FormatByteSize(static_cast<int64_t>(snapshot.BytesPerSecond)) + "/s  " +
                              formatDuration(snapshot.SecondsLeft) + " left";
  const std::string head = "[" + std::to_string(index) + "/" + std::to_string(count) + "] ";
  // The name gets what the line has left; its end is the informative part.
  const int room = width - 1 - static_cast<int>(head.size() + 3 + kBar + 2 + figures.size());
  if (room < 4) {
    // A narrow terminal: the figures alone.
    std::string line = head + figures;
    // A line this long is cut to width - 1 bytes, or to nothing when the width is 0 or less.
    if (static_cast<int>(line.size()) >= width) line.resize(std::max(width - 1, 0));
    return line;
  }
  std::string shown = name;
  // A long name keeps its last room - 3 bytes after "...". With room 10, "folder/archive.tar"
  // becomes "...ive.tar".
  if (static_cast<int>(shown.size()) > room) shown = "..." + shown.substr(shown.size() - (room - 3));
  return head + shown + "  [" + bar + "] " + figures;
}

int TerminalWidth(int fd) {
  winsize size{};
  // When ioctl fails (fd is not a terminal) or reports zero columns, the result is 80.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace vandrel::cli
