#pragma once
// AppErrors.ini, the application error log shared with the backup product: UTF-16LE text in which
// every line starts with a byte-order mark, a header block, then one entry per error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vandrel {

inline constexpr std::uintmax_t kAppErrorsMaxSize = 5242880;  // a larger file starts again

// LogFolder() + "AppErrors.ini" (LogFolder() as WriteErrLog leaves it).
std::filesystem::path AppErrorsFile();

// Appends an entry "<25 blanks><25 blanks><date-time right-aligned in 25><message> (<source>)".
// Sets LogFolder() to DataFolder() + "Log/" when it is empty, first deletes a file over 5 MiB or
// one that does not start with a UTF-16LE byte-order mark. Never throws; its own failures go to the
// file log as "WriteErrLog\t<error>".
void WriteErrLog(std::string_view message, std::string_view source) noexcept;

// The process-wide switch that turns WriteErrLog into a no-op (never set by this program).
void SetErrLogDisabled(bool disabled);

// The message clean-up of WriteErrLog: an access-violation text becomes
// "Generic Unhandled Error (<address>) in <module>..." followed by ". StackTrace: " and the stack
// (asked for only then); "Connection Closed Gracefully" gets a plainer wording.
std::string CleanErrLogMessage(std::string_view message, const std::function<std::string()>& stackTrace);

// The calling thread's stack as one line of frames separated by " | ".
std::string CurrentStackTrace();

}  // namespace vandrel
