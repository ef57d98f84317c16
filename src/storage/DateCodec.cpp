/*
 * Converts between UTC time points and the HTTP, compact ISO 8601 and extended ISO 8601 text
 * forms. Formatters split a time point into calendar fields with ToCivil and print them. Parsers
 * walk the text with a Scanner, collect the fields and an optional zone offset, and hand them to
 * FromCivil, which checks ranges and shifts the result to UTC. Every parser must consume the whole
 * text and answers nullopt on any mismatch instead of throwing.
 */
#include "storage/DateCodec.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "store/TextUtil.h"

namespace vandrel {

namespace {

using namespace std::chrono;

constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
  int year, month, day, hour, minute, second;
  long micro;  // fraction of the second
};

// Flooring to days goes to the earlier midnight, so times before 1970 still give a non-negative
// time of day. The remainder is peeled into hours, minutes, seconds and leftover microseconds.
Civil ToCivil(TimePoint time) {
  const auto micros = time_point_cast<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day ymd{day};
  const auto sinceMidnight = micros - day;
  const auto h = duration_cast<hours>(sinceMidnight);
  const auto m = duration_cast<minutes>(sinceMidnight - h);
  const auto s = duration_cast<seconds>(sinceMidnight - h - m);
  const auto us = sinceMidnight - h - m - s;
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(h.count()), int(m.count()),
          int(s.count()), long(us.count())};
}

std::optional<TimePoint> FromCivil(int y, int mo, int d, int h, int mi, int s, long micro, long offsetSeconds) {
  // Only simple bounds are checked here. A day past the end of its month, such as 30 February, is
  // left to ymd.ok(), and second 60 is let through.
  if (mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  // A leap second is folded into the next second.
  const auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{micro} - seconds{offsetSeconds};
  // The sum above subtracts the offset to reach UTC: 10:00 with +05:30 (19800 seconds) becomes
  // 04:30.
  return time_point_cast<TimePoint::duration>(tp);
}

// A cursor over text with the few matchers the date forms need.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  bool Char(char c) {
    if (pos < text.size() && text[pos] == c) return ++pos, true;
    return false;
  }
  bool CharNoCase(char c) {
    if (pos < text.size() && std::tolower(static_cast<unsigned char>(text[pos])) == std::tolower(c)) return ++pos, true;
    return false;
  }
  void SkipSpaces() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  }
  // Exactly `count` digits (or 1..count when `atLeastOne`).
  bool Digits(int count, int& value, bool atLeastOne = false) {
    // The value is built up even when the match fails, so callers test the result first. With
    // atLeastOne, a day written "7" satisfies Digits(2, d, true) as 7.
    value = 0;
    int n = 0;
    while (n < count && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      value = value * 10 + (text[pos++] - '0');
      ++n;
    }
    return atLeastOne ? n >= 1 : n == count;
  }
  std::string_view Word() {
    const std::size_t start = pos;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  }
};

int MonthFromName(std::string_view name) {
  for (std::size_t i = 0; i < kMonthNames.size(); ++i)
    if (EqualsIgnoreCase(name, kMonthNames[i])) return int(i) + 1;
  // 0 means no name matched, and every caller treats that as a parse failure.
  return 0;
}

// "GMT", "UTC", "UT", "Z" or "+hhmm" / "-hhmm"; nothing counts as UTC.
bool ZoneOffset(Scanner& in, long& offsetSeconds) {
  offsetSeconds = 0;
  in.SkipSpaces();
  // Text that ends right after the time counts as UTC.
  if (in.AtEnd()) return true;
  if (in.text[in.pos] == '+' || in.text[in.pos] == '-') {
    const bool minus = in.text[in.pos++] == '-';
    int hh = 0, mm = 0;
    // A signed offset takes two hour digits and two minute digits with an optional colon, so
    // "+0530" and "+05:30" both give 19800 and "-0100" gives -3600.
    if (!in.Digits(2, hh)) return false;
    in.Char(':');
    if (!in.Digits(2, mm)) return false;
    offsetSeconds = (minus ? -1 : 1) * (hh * 3600L + mm * 60L);
    return true;
  }
  const auto zone = in.Word();
  return EqualsIgnoreCase(zone, "GMT") || EqualsIgnoreCase(zone, "UTC") || EqualsIgnoreCase(zone, "UT") ||
         EqualsIgnoreCase(zone, "Z");
}

}  // namespace

std::string FormatHttpDate(TimePoint time) {
  const Civil c = ToCivil(time);
  // c_encoding counts Sunday as 0, which matches the order of kDayNames.
  const weekday wd{floor<days>(time)};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[wd.c_encoding()], c.day,
                kMonthNames[c.month - 1], c.year, c.hour, c.minute, c.second);
  return buffer;
}

std::optional<TimePoint> ParseHttpDate(std::string_view text) {
  Scanner in{text};
  in.SkipSpaces();
  in.Word();  // day name, not checked against the date
  if (!in.Char(',')) return std::nullopt;
  in.SkipSpaces();
  int d = 0, y = 0, h = 0, mi = 0, s = 0;
  if (!in.Digits(2, d, true)) return std::nullopt;
  // A dash right after the day marks the RFC 850 form "06-Nov-94". Otherwise the RFC 1123 form
  // follows, with blanks between the fields.
  const bool rfc850 = in.Char('-');
  if (!rfc850) in.SkipSpaces();
  const int mo = MonthFromName(in.Word());
  if (mo == 0) return std::nullopt;
  if (rfc850) {
    if (!in.Char('-') || !in.Digits(4, y, true)) return std::nullopt;
    // Two-digit years pivot at 70, so 94 becomes 1994 and 05 becomes 2005. A year of three or four
    // digits is kept as written.
    if (y < 100) y += y < 70 ? 2000 : 1900;
  } else {
    in.SkipSpaces();
    // The RFC 1123 year must have exactly four digits.
    if (!in.Digits(4, y)) return std::nullopt;
  }
  in.SkipSpaces();
  if (!in.Digits(2, h) || !in.Char(':') || !in.Digits(2, mi) || !in.Char(':') || !in.Digits(2, s)) return std::nullopt;
  long offset = 0;
  if (!ZoneOffset(in, offset)) return std::nullopt;
  in.SkipSpaces();
  if (!in.AtEnd()) return std::nullopt;
  return FromCivil(y, mo, d, h, mi, s, 0, offset);
}

std::string FormatIso8601Basic(TimePoint time) {
  const Civil c = ToCivil(time);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return buffer;
}

std::optional<TimePoint> ParseIso8601Basic(std::string_view text) {
  Scanner in{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The compact form has no separators, no fraction and no offset. Only a trailing "Z" or "z" is
  // accepted, and nothing may follow it.
  if (!in.Digits(4, y) || !in.Digits(2, mo) || !in.Digits(2, d) || !in.CharNoCase('T') || !in.Digits(2, h) ||
      !in.Digits(2, mi) || !in.Digits(2, s) || !in.CharNoCase('Z') || !in.AtEnd())
    return std::nullopt;
  return FromCivil(y, mo, d, h, mi, s, 0, 0);
}

std::string FormatIso8601(TimePoint time, bool milliseconds) {
  const Civil c = ToCivil(time);
  char buffer[40];
  // Milliseconds are truncated, not rounded: 123999 microseconds print as ".123".
  if (milliseconds)
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, c.micro / 1000);
  else
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
  return buffer;
}

std::optional<TimePoint> ParseIso8601(std::string_view text) {
  Scanner in{text};
  in.SkipSpaces();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!in.Digits(4, y) || !in.Char('-') || !in.Digits(2, mo) || !in.Char('-') || !in.Digits(2, d) ||
      !in.CharNoCase('T') || !in.Digits(2, h) || !in.Char(':') || !in.Digits(2, mi))
    return std::nullopt;
  long micro = 0;
  // Seconds are optional, so "2013-05-24T00:00Z" parses with 0 seconds.
  if (in.Char(':')) {
    if (!in.Digits(2, s)) return std::nullopt;
    if (in.Char('.') || in.Char(',')) {
      // Each fraction digit weighs a tenth of the one before it: ".123" gives 100000 + 20000 +
      // 3000 = 123000 microseconds. From the seventh digit on the weight is 0, so those digits are
      // read but add nothing.
      long scale = 100000;
      int digits = 0;
      while (!in.AtEnd() && std::isdigit(static_cast<unsigned char>(in.text[in.pos]))) {
        micro += (in.text[in.pos++] - '0') * scale;
        scale /= 10;
        ++digits;
      }
      if (digits == 0) return std::nullopt;
    }
  }
  long offset = 0;
  if (!in.AtEnd()) {
    // A "Z" needs no offset. A sign goes to ZoneOffset, which also accepts "+0530" without a
    // colon, and any other character fails the parse.
    if (in.CharNoCase('Z')) {
    } else if (in.text[in.pos] == '+' || in.text[in.pos] == '-') {
      if (!ZoneOffset(in, offset)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  in.SkipSpaces();
  if (!in.AtEnd()) return std::nullopt;
  return FromCivil(y, mo, d, h, mi, s, micro, offset);
}

}  // namespace vandrel
