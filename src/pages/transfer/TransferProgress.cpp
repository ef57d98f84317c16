/*
 * Lets a progress report through at most once per interval, but always passes the first report and
 * the one that reaches the total. Speed is a moving average sampled at least a quarter second
 * apart. Reset restarts the sampling for the next transfer.
 */
#include "pages/transfer/TransferProgress.h"

namespace vandrel {

TransferProgress::TransferProgress(std::chrono::milliseconds interval) : interval_(interval) {}

void TransferProgress::Reset() {
  started_ = false;
  speed_ = 0;
  lastSampleBytes_ = 0;
}

bool TransferProgress::Update(int64_t total, int64_t current, ProgressSnapshot& out, Clock::time_point now) {
  if (!started_) {
    started_ = true;
    lastSample_ = now;
    lastSampleBytes_ = current;
    lastEmit_ = now - interval_;  // the first report is always shown
  }

  const double elapsed = std::chrono::duration<double>(now - lastSample_).count();
  if (elapsed >= 0.25) {
    const double instant = static_cast<double>(current - lastSampleBytes_) / elapsed;
    // The first sample is taken as is; later ones weigh 30% new against 70% old. For example, 100
    // B/s followed by a 200 B/s sample gives 130.
    speed_ = speed_ == 0 ? instant : 0.7 * speed_ + 0.3 * instant;
    lastSample_ = now;
    lastSampleBytes_ = current;
  }

  const bool final = total > 0 && current >= total;
  if (!final && now - lastEmit_ < interval_) return false;
  lastEmit_ = now;

  out.Total = total;
  out.Current = current;
  out.Percent = total > 0 ? static_cast<int>(current * 100 / total) : -1;
  out.BytesPerSecond = speed_;
  out.SecondsLeft = (total > 0 && speed_ > 0) ? static_cast<double>(total - current) / speed_ : -1;
  return true;
}

}  // namespace vandrel
