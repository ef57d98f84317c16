#pragma once
// The -P progress line on a terminal: one line, redrawn in place, with the position in the
// batch, a bar, the percentage, the speed and the time left. With several items running at once
// the line shows them together: the oldest one's name and how many more run beside it, their
// bytes summed and their speeds added.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "pages/transfer/TransferProgress.h"

namespace vandrel::cli {

class ProgressBar {
 public:
  // `width` is the terminal's width in columns.
  ProgressBar(std::ostream& out, int itemCount, int width = 80);

  // Items are told apart by their queue ids.
  void ItemStarted(uint64_t id, const std::string& name, int64_t size);
  void Update(uint64_t id, const ProgressSnapshot& snapshot);
  // The item has ended; the line is cleared (a message about it starts at the beginning of a
  // line) and drawn again at the next report of the items still running.
  void ItemFinished(uint64_t id);
  // Clears the line so that a following message starts at its beginning.
  void Clear();

  // The text of one line (without the carriage return), for tests.
  static std::string Line(int index, int count, const std::string& name, const ProgressSnapshot& snapshot, int width);

 private:
  std::ostream& out_;
  int count_;
  int width_;
  void Draw();

  struct Running {
    std::string Name;
    ProgressSnapshot Snapshot;
  };
  int started_ = 0;
  std::map<uint64_t, Running> running_;  // by id: the oldest first
  bool drawn_ = false;
};

// The terminal width of the stream's file descriptor, or 80.
int TerminalWidth(int fd);

}  // namespace vandrel::cli
