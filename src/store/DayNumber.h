#pragma once
// The TDateTime day count in which stored values keep a moment (the Dropbox token's expiry):
// days since 1899-12-30 00:00 UTC as the integer part, the time of day as the fraction (for days
// before that date the fraction still counts forward from midnight). Millisecond resolution.

#include <chrono>

namespace vandrel {

double ToDelphiDateTime(std::chrono::system_clock::time_point time);
std::chrono::system_clock::time_point FromDelphiDateTime(double value);

}  // namespace vandrel
