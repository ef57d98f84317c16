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

// Holds one upload to its share of a limit through the upload's progress reports: each report
// pays for the bytes sent since the one before and returns once the limit allows them, which
// holds the sending connection back (a client sends no further while its report runs). Only
// bytes on their way count, not those a client reads ahead to sign or hash the content. A report
// below the last one (a request sent again) starts the count over.
class UploadPacer {
 public:
  UploadPacer(UploadRateLimit& limit, std::function<bool()> stopped) : limit_(limit), stopped_(std::move(stopped)) {}
  // False when the upload was stopped while it waited.
  bool Pay(int64_t sent);

 private:
  UploadRateLimit& limit_;
  std::function<bool()> stopped_;
  int64_t paid_ = 0;
};

}  // namespace vandrel
