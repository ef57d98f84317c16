#pragma once
// How often and how long the request pipeline waits before it repeats a request that failed for a
// passing reason: the server's Retry-After when it gives one, else a capped exponential backoff
// with jitter. The numbers come from [Network] RetryAttempts, RetryBaseDelay and RetryMaxDelay.

#include <chrono>
#include <optional>
#include <random>
#include <string_view>

#include "storage/DateCodec.h"

namespace vandrel {

struct RetryPolicy {
  int Attempts = 5;                           // sends in all, the first one included; at least 1
  std::chrono::milliseconds BaseDelay{1000};  // the wait before the first repeat, doubled per repeat
  std::chrono::milliseconds MaxDelay{30000};  // no wait is longer

  // The policy of [Network] with the defaults above for keys that are missing or not numbers.
  static RetryPolicy FromSettings();

  // The wait before repeat number `repeat` (1 = the first repeat): half the capped exponential
  // delay plus a random share of the other half, so many clients do not come back in step.
  std::chrono::milliseconds Backoff(int repeat, std::mt19937& random) const;
};

// A Retry-After value, seconds ("120") or an HTTP date, as a wait from `now`; a date in the
// past gives zero. Nothing for an empty or unreadable value.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value, TimePoint now);

}  // namespace vandrel
