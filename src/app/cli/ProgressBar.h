#pragma once
// The -P progress line on a terminal: one line, redrawn in place, with the item's position in
// the batch, a bar, the percentage, the speed and the time left.

#include <cstdint>
#include <ostream>
#include <string>

#include "pages/transfer/TransferProgress.h"

namespace vandrel::cli {

class ProgressBar {
 public:
  // `width` is the terminal's width in columns.
  ProgressBar(std::ostream& out, int itemCount, int width = 80);

  void ItemStarted(const std::string& name, int64_t size);
  void Update(const ProgressSnapshot& snapshot);
  // Clears the line so that a following message starts at its beginning.
  void Clear();

  // The text of one line (without the carriage return), for tests.
  static std::string Line(int index, int count, const std::string& name, const ProgressSnapshot& snapshot, int width);

 private:
  std::ostream& out_;
  int count_;
  int width_;
  int index_ = 0;
  std::string name_;
  bool drawn_ = false;
};

// The terminal width of the stream's file descriptor, or 80.
int TerminalWidth(int fd);

}  // namespace vandrel::cli
