#pragma once
// Date-time texts in the user's locale (short date and long time), as the error logs write them.

#include <chrono>
#include <string>

namespace vandrel {

// The local date and time of `when` in the user's locale's date and time formats, as UTF-8.
std::string FormatLocalDateTime(std::chrono::system_clock::time_point when);

}  // namespace vandrel
