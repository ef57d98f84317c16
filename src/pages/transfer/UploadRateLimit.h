#pragma once
// One upload limit shared by every upload of a batch: the bytes all of them send together stay
// within the rate (plus one short burst), however many run at once.
//
// It is a token bucket where a take reserves at once and waits until the reservation is
// covered, so takers are served in the order they asked and none can starve another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "storage/Stream.h"

namespace vandrel {

class UploadRateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // bytesPerSecond > 0.
  explicit UploadRateLimit(int64_t bytesPerSecond);

  int64_t BytesPerSecond() const { return rate_; }
  // The most a read takes at once: small enough to keep the shared rate smooth.
  std::size_t BlockSize() const { return block_; }

  // Reserves `bytes` and waits until the rate allows them. Returns false, at once, when
  // `stopped` says so (checked again whenever Wake is called).
  bool Take(std::size_t bytes, const std::function<bool()>& stopped);
  // Makes every waiting Take look at its `stopped` again.
  void Wake();

 private:
  const int64_t rate_;
  const std::size_t block_;
  std::mutex lock_;
  std::condition_variable wake_;
  // The time from which the bucket is empty; earlier than now means it holds tokens.
  Clock::time_point emptyFrom_;
};

// Reads another stream (not owned) no faster than a shared limit allows. Seeks and sizes pass
// through; a read that is stopped while it waits fails with the transport's abort error, which
// the transfer reports as the interruption.
class RateLimitedStream : public Stream {
 public:
  RateLimitedStream(Stream& inner, UploadRateLimit& limit, std::function<bool()> stopped);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
  std::int64_t Size() override { return inner_.Size(); }

 private:
  Stream& inner_;
  UploadRateLimit& limit_;
  std::function<bool()> stopped_;
};

}  // namespace vandrel
