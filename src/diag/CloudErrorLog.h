#pragma once
// CloudErrors.txt: one line per failed cloud operation and per unhandled user-interface exception:
// "<local date and time><label><message>\r\n".
// A file with a UTF-16 or UTF-8 byte-order mark keeps its encoding; a new file, or one without a
// mark, is written in the locale's 8-bit character set, and when a line cannot be represented in it
// the whole file becomes UTF-8 with a byte-order mark first.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vandrel {

// " \\ <words> \\ ", e.g. CloudErrorLabel("Errore OneDrive LoadRoot").
std::string CloudErrorLabel(std::string_view words);
// " \\ !!! Application Exception !!! \\ "
std::string ApplicationExceptionLabel();

// DataFolder() + "CloudErrors.txt".
std::filesystem::path CloudErrorsFile();

class CloudErrorLog {
 public:
  // `charset` is the 8-bit character set for files without a byte-order mark; empty means the
  // user's locale.
  explicit CloudErrorLog(std::filesystem::path file, std::string charset = {});

  // Appends one line with the current local time. Never throws; false when nothing was written
  // (the reason goes to the file log). Appends from any thread of this process are serialised
  // and the file is locked against other processes while a line is added.
  bool Append(std::string_view label, std::string_view message) noexcept;
  bool Append(std::string_view label, std::string_view message,
              std::chrono::system_clock::time_point when) noexcept;

  const std::filesystem::path& File() const { return file_; }

 private:
  void append(const std::string& lineUtf8);

  std::filesystem::path file_;
  std::string charset_;
};

// Appends to CloudErrorsFile(); what the pages and the main window call inside their handlers.
// Never throws.
bool WriteCloudError(std::string_view label, std::string_view message) noexcept;

}  // namespace vandrel
