#pragma once
// The date forms the services speak, all in UTC (the day numbers of stored values comes
// from the store layer).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "store/DayNumber.h"  // the day numbers of stored values

namespace vandrel {

using TimePoint = std::chrono::system_clock::time_point;

// RFC 1123, "Sun, 06 Nov 1994 08:49:37 GMT" (HTTP Date, x-ms-date, If-Modified-Since).
std::string FormatHttpDate(TimePoint time);
// Accepts RFC 1123 (GMT/UTC/Z or +hhmm zone) and RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT".
std::optional<TimePoint> ParseHttpDate(std::string_view text);

// ISO 8601 basic, "20130524T000000Z" (x-amz-date).
std::string FormatIso8601Basic(TimePoint time);
std::optional<TimePoint> ParseIso8601Basic(std::string_view text);

// RFC 3339 / ISO 8601 extended, "2013-05-24T00:00:00Z", or with milliseconds
// "2013-05-24T00:00:00.000Z" when `milliseconds` is set.
std::string FormatIso8601(TimePoint time, bool milliseconds = false);
// Accepts a fraction of any length (kept to microseconds), "Z" or a "+hh:mm"/"-hh:mm" offset,
// and lower-case "t"/"z".
std::optional<TimePoint> ParseIso8601(std::string_view text);

}  // namespace vandrel
