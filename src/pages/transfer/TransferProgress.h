#pragma once
// Turns the client's per-block progress reports into at most a few UI updates a second,
// always including the first and the final value, with a smoothed speed and time left.

#include <chrono>
#include <cstdint>

namespace vandrel {

struct ProgressSnapshot {
  int64_t Total = 0;
  int64_t Current = 0;
  int Percent = -1;              // -1 when the total is unknown (0 or less)
  double BytesPerSecond = 0;     // moving average
  double SecondsLeft = -1;       // -1 when unknown
};

class TransferProgress {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TransferProgress(std::chrono::milliseconds interval = std::chrono::milliseconds(100));

  // Records a report; returns true (and fills `out`) when the UI should be told now.
  bool Update(int64_t total, int64_t current, ProgressSnapshot& out, Clock::time_point now = Clock::now());
  void Reset();

 private:
  std::chrono::milliseconds interval_;
  bool started_ = false;
  Clock::time_point lastEmit_{};
  Clock::time_point lastSample_{};
  int64_t lastSampleBytes_ = 0;
  double speed_ = 0;
  
};

}  // namespace vandrel
