#include "store/DayNumber.h"

#include <cmath>

namespace vandrel {
namespace {

using namespace std::chrono;

constexpr double kUnixEpochAsDayNumber = 25569.0;  // 1970-01-01 as a day number
constexpr double kMillisecondsPerDay = 86400000.0;

}  // namespace

double ToDayNumber(system_clock::time_point time) {
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  const double days = kUnixEpochAsDayNumber + double(ms) / kMillisecondsPerDay;
  if (days >= 0) return days;
  // Before 1899-12-30 the integer part counts days backwards while the fraction still counts
  // the time of day forwards: 1899-12-29 06:00 is -1.25.
  const double whole = std::floor(days);
  return whole - (days - whole);
}

system_clock::time_point FromDayNumber(double value) {
  double days = value;
  if (value < 0) {
    const double whole = std::trunc(value);
    days = whole + std::fabs(value - whole);
  }
  const auto ms = std::llround((days - kUnixEpochAsDayNumber) * kMillisecondsPerDay);
  return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(ms)));
}

}  // namespace vandrel
