/*
 * Meters shared upload bandwidth with one time point from which the bucket is empty. Each Take
 * pushes that point forward by the cost of its bytes, then sleeps until at most one block's worth
 * of time lies ahead. UploadPacer turns cumulative sent counts into such takes.
 */
#include "pages/transfer/UploadRateLimit.h"

#include <algorithm>


namespace vandrel {
namespace {

constexpr std::size_t kMinBlock = 1024;
constexpr std::size_t kMaxBlock = 65536;

}  // namespace

UploadRateLimit::UploadRateLimit(int64_t bytesPerSecond)
    : rate_(std::max<int64_t>(bytesPerSecond, 1)),
      // About twenty takes a second per upload: smooth, and cheap at any rate.
      block_(std::clamp<std::size_t>(static_cast<std::size_t>(rate_ / 20), kMinBlock, kMaxBlock)),
      emptyFrom_(Clock::now()) {}

bool UploadRateLimit::Take(std::size_t bytes, const std::function<bool()>& stopped) {
  using Seconds = std::chrono::duration<double>;
  const auto cost = std::chrono::duration_cast<Clock::duration>(Seconds(static_cast<double>(bytes) / rate_));
  // At most one block may go out at once after a pause.
  const auto burst = std::chrono::duration_cast<Clock::duration>(Seconds(static_cast<double>(block_) / rate_));

  std::unique_lock guard(lock_);
  if (stopped && stopped()) return false;
  const auto now = Clock::now();
  // An idle bucket is credited at most one block. At 20000 B/s the block is clamped up to 1024
  // bytes, so the burst is about 51 ms.
  const auto start = std::max(emptyFrom_, now - burst);
  emptyFrom_ = start + cost;
  const auto release = emptyFrom_ - burst;
  while (Clock::now() < release) {
    wake_.wait_until(guard, release);
    if (stopped && stopped()) return false;
  }
  return true;
}

void UploadRateLimit::Wake() {
  { std::lock_guard guard(lock_); }
  wake_.notify_all();
}

bool UploadPacer::Pay(int64_t sent) {
  if (sent < paid_) paid_ = sent;
  const int64_t due = sent - paid_;
  paid_ = sent;
  return due <= 0 || limit_.Take(static_cast<std::size_t>(due), stopped_);
}

}  // namespace vandrel
