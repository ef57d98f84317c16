#include "diag/FileLog.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include "diag/RotatingLogSink.h"
#include "store/AppPaths.h"

namespace vandrel {
namespace {

constexpr std::size_t kQueueSize = 8192;

spdlog::level::level_enum toSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

LogLevel fromSpdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogLevel::Debug;
    case spdlog::level::info: return LogLevel::Info;
    case spdlog::level::warn: return LogLevel::Warning;
    default: return LogLevel::Error;
  }
}

// The file log takes its own lock and queue, so this sink needs none.
class FileLogForwarder final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Log().Write(fromSpdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()), DefaultLogTag());
  }
  void flush_() override { Log().Flush(); }
};

std::filesystem::path executablePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("vandrel-cloud-explorer") : exe;
}

struct LogFolderSetting {
  std::mutex lock;
  std::filesystem::path folder;
};

LogFolderSetting& logFolderSetting() {
  static LogFolderSetting setting;
  return setting;
}

}  // namespace

LogWriter::LogWriter(std::filesystem::path folder, std::string moduleName, std::size_t maxFileSize,
                     int maxBackups)
    : folder_(std::move(folder)),
      pool_(std::make_shared<spdlog::details::thread_pool>(kQueueSize, 1)),
      sink_(std::make_shared<RotatingLogSink>(folder_, std::move(moduleName), maxFileSize, maxBackups)) {}

LogWriter::~LogWriter() {
  // Loggers go first; the pool's destructor then drains what is still queued.
  {
    std::lock_guard guard(lock_);
    loggers_.clear();
  }
  pool_.reset();
}

std::shared_ptr<spdlog::async_logger> LogWriter::loggerFor(std::string_view tag) {
  std::lock_guard guard(lock_);
  if (auto it = loggers_.find(tag); it != loggers_.end()) return it->second;
  // The logger's name is the tag: the sink writes it into the line and the file name.
  auto logger = std::make_shared<spdlog::async_logger>(std::string(tag), sink_, pool_,
                                                       spdlog::async_overflow_policy::block);
  logger->set_level(spdlog::level::trace);
  loggers_.emplace(std::string(tag), logger);
  return logger;
}

void LogWriter::Write(LogLevel level, std::string_view message, std::string_view tag) noexcept {
  try {
    loggerFor(tag)->log(toSpdlog(level), spdlog::string_view_t(message.data(), message.size()));
  } catch (...) {
    // The log is the last resort for failures; there is nowhere left to report its own.
  }
}

bool LogWriter::Flush(std::chrono::milliseconds timeout) noexcept {
  try {
    std::vector<std::shared_ptr<spdlog::async_logger>> loggers;
    {
      std::lock_guard guard(lock_);
      for (auto& [tag, logger] : loggers_) loggers.push_back(logger);
    }
    if (loggers.empty()) return true;
    // One worker drains the shared queue in order, so when one flush request posted now has run,
    // every line queued before it by any logger is written. Flush calls are serialised, so the
    // count reached is that request's and not another caller's.
    std::lock_guard flushing(flushCall_);
    const auto target = sink_->FlushCount() + 1;
    loggers.front()->flush();
    return sink_->WaitForFlushCount(target, timeout);
  } catch (...) {
    return false;
  }
}

LogWriter& Log() {
  static LogWriter writer(FileLogFolder(), executablePath().stem().string());
  return writer;
}

std::string DefaultLogTag() { return executablePath().filename().string(); }

std::shared_ptr<spdlog::sinks::sink> FileLogSink() { return std::make_shared<FileLogForwarder>(); }

std::filesystem::path LogFolder() {
  auto& setting = logFolderSetting();
  std::lock_guard guard(setting.lock);
  return setting.folder;
}

void SetLogFolder(const std::filesystem::path& folder) {
  auto& setting = logFolderSetting();
  std::lock_guard guard(setting.lock);
  setting.folder = folder;
}

std::filesystem::path FileLogFolder() {
  auto folder = LogFolder();
  if (!folder.empty()) return folder;
  return DataFolder() / "Log" / "";
}

std::string ErrorEntry(std::string_view where, std::string_view failedCall, std::string_view message) {
  std::string text(where);
  if (!failedCall.empty()) {
    text += " > ";
    text += failedCall;
  }
  text += '\t';
  text += message;
  return text;
}

std::string ErrorEntry(std::string_view where, std::string_view failedCall, long long code, std::string_view message) {
  return ErrorEntry(where, failedCall, std::to_string(code) + ":" + std::string(message));
}

void LogError(std::string_view where, std::string_view failedCall, long long code, std::string_view message) noexcept {
  try {
    Log().Error(ErrorEntry(where, failedCall, code, message), DefaultLogTag());
  } catch (...) {
  }
}

void LogError(std::string_view where, std::string_view failedCall, std::string_view message) noexcept {
  try {
    Log().Error(ErrorEntry(where, failedCall, message), DefaultLogTag());
  } catch (...) {
  }
}

void LogError(std::string_view routine, std::string_view message) noexcept {
  LogError(routine, {}, message);
}

}  // namespace vandrel
