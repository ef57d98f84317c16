/*
 * Reads the retry numbers from [Network], computes the jittered exponential wait before each
 * repeat, and turns a Retry-After value into a wait from a given moment.
 */
#include "storage/RetryPolicy.h"

#include <algorithm>
#include <charconv>

#include "storage/HeaderLines.h"
#include "store/BuildConfig.h"

namespace vandrel {

RetryPolicy RetryPolicy::FromSettings() {
  RetryPolicy policy;
  // Attempts is kept within 1 to 100 and the delays are floored at zero. The struct's own values
  // serve as the defaults.
  policy.Attempts = static_cast<int>(std::clamp<long long>(
      BuildConfig::Integer("Network", "RetryAttempts", policy.Attempts), 1, 100));
  policy.BaseDelay = std::chrono::milliseconds(
      std::max<long long>(0, BuildConfig::Integer("Network", "RetryBaseDelay", policy.BaseDelay.count())));
  policy.MaxDelay = std::chrono::milliseconds(
      std::max<long long>(0, BuildConfig::Integer("Network", "RetryMaxDelay", policy.MaxDelay.count())));
  return policy;
}

std::chrono::milliseconds RetryPolicy::Backoff(int repeat, std::mt19937& random) const {
  const long long cap = MaxDelay.count();
  long long delay = BaseDelay.count();
  // Doubling stops once the cap is reached, so a large repeat number cannot overflow. With
  // BaseDelay 1000, repeat 3 gives 1000, then 2000, then 4000.
  for (int i = 1; i < repeat && delay < cap; ++i) delay *= 2;
  delay = std::min(delay, cap);
  if (delay <= 1) return std::chrono::milliseconds(delay);
  // The wait falls between half the delay and the whole delay. For 4000 that is 2000 to 4000; for
  // an odd 5 it is 2 + 0..3, never more than 5.
  std::uniform_int_distribution<long long> share(0, delay - delay / 2);
  return std::chrono::milliseconds(delay / 2 + share(random));
}

std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value, TimePoint now) {
  const std::string text(TrimBlanks(value));
  if (text.empty()) return std::nullopt;
  long long seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Only an all-digit value counts as seconds, for example "120" gives 120000 ms. A negative
  // number gives nothing, and any other text is tried as an HTTP date, with a past date giving
  // zero.
  if (error == std::errc() && end == text.data() + text.size())
    return seconds < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(seconds * 1000));
  const auto when = ParseHttpDate(text);
  if (!when) return std::nullopt;
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(*when - now));
}

}  // namespace vandrel
