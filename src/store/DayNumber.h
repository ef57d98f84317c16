#pragma once
// The day number in which stored values keep a moment (the Dropbox token's expiry):
// days since 1899-12-30 00:00 UTC as the integer part, the time of day as the fraction (for days
// before that date the fraction still counts forward from midnight). Millisecond resolution.

#include <chrono>

namespace vandrel {

double ToDayNumber(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromDayNumber(double value);

}  // namespace vandrel
