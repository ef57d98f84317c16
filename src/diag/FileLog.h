#pragma once
// The rotating file log: created on first use, once per process, written asynchronously by the
// logging library's own thread. Any thread may write. Entries are tagged (by default with the
// executable's file name); every text passes through Redact() before it reaches the disk.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace vandrel {

class RotatingLogSink;

enum class LogLevel { Debug, Info, Warning, Error };

class LogWriter {
 public:
  // Files "<moduleName>.NN.<tag>.log" in `folder`.
  LogWriter(std::filesystem::path folder, std::string moduleName,
            std::size_t maxFileSize = 1000 * 1024, int maxBackups = 5);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Never throws; a failure of the log itself is reported by the logging library.
  void Write(LogLevel level, std::string_view message, std::string_view tag) noexcept;
  void Debug(std::string_view message, std::string_view tag) noexcept { Write(LogLevel::Debug, message, tag); }
  void Info(std::string_view message, std::string_view tag) noexcept { Write(LogLevel::Info, message, tag); }
  void Warning(std::string_view message, std::string_view tag) noexcept { Write(LogLevel::Warning, message, tag); }
  void Error(std::string_view message, std::string_view tag) noexcept { Write(LogLevel::Error, message, tag); }

  // Waits until every entry written before the call is in its file; false on time-out.
  bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5)) noexcept;

  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::shared_ptr<spdlog::async_logger> loggerFor(std::string_view tag);

  std::filesystem::path folder_;
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<RotatingLogSink> sink_;
  std::mutex lock_;
  std::mutex flushCall_;  // one Flush at a time, so the flush count it waits for is its own
  std::map<std::string, std::shared_ptr<spdlog::async_logger>, std::less<>> loggers_;
};

// The shared file log of the process, created on the first call in FileLogFolder().
LogWriter& Log();

// The executable's file name without folder: the tag of this program's entries.
std::string DefaultLogTag();

// A logging-library sink that hands each entry to the shared file log under DefaultLogTag(), so a
// library's own logger writes where the program's entries go.
std::shared_ptr<spdlog::sinks::sink> FileLogSink();

// The process-wide log-folder setting (empty until set; the application error log sets it).
std::filesystem::path LogFolder();
void SetLogFolder(const std::filesystem::path& folder);
// Where the file log goes: LogFolder() when set, else DataFolder() + "Log/".
std::filesystem::path FileLogFolder();

// Text of an error entry: "<where> > <failedCall>" (or just <where> when failedCall is empty),
// a tab, the message. E.g. "TfAmazon.LoadBuckets > ListBuckets\tAccess denied".
std::string ErrorEntry(std::string_view where, std::string_view failedCall, std::string_view message);

// The same for a service or transport error: the message becomes "<code>:<message>".
std::string ErrorEntry(std::string_view where, std::string_view failedCall, long long code, std::string_view message);

// Writes an error entry at error level with the default tag. Never throws.
void LogError(std::string_view where, std::string_view failedCall, std::string_view message) noexcept;
void LogError(std::string_view where, std::string_view failedCall, long long code, std::string_view message) noexcept;
// "<routine>\t<message>", e.g. LogError("ReadIniString", e.what()).
void LogError(std::string_view routine, std::string_view message) noexcept;

}  // namespace vandrel
