#pragma once
// The file log's sink: one file per tag, named "<module>.<NN>.<tag>.log" with NN = 00 for the file
// being written and 01..maxBackups for older ones, rotated when a file would pass maxFileSize.
// Lines read "<time stamp> [TID <thread, 8 wide>][<LEVEL, 10 wide>] <message> [<tag>]"; the tag is
// the logger's name. Message and tag pass through Redact() before they reach the disk.

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vandrel {

class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::size_t kDefaultMaxFileSize = 1000 * 1024;
  static constexpr int kDefaultMaxBackups = 5;

  RotatingLogSink(std::filesystem::path folder, std::string moduleName,
                  std::size_t maxFileSize = kDefaultMaxFileSize, int maxBackups = kDefaultMaxBackups);
  ~RotatingLogSink() override;

  // "<module>.<number, two digits>.<tag>.log"
  static std::string FileName(const std::string& moduleName, int number, const std::string& tag);
  // One line without its line end.
  static std::string FormatLine(const spdlog::details::log_msg& msg);
  // "DEBUG" (trace too), "INFO", "WARNING", "ERROR", "FATAL" (critical).
  static const char* LevelText(spdlog::level::level_enum level);

  const std::filesystem::path& Folder() const { return folder_; }

  // Counts completed flushes so an asynchronous writer can wait for its queue to drain.
  std::uint64_t FlushCount() const;
  bool WaitForFlushCount(std::uint64_t target, std::chrono::milliseconds timeout) const;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  struct OpenFile {
    std::FILE* file = nullptr;
    std::size_t size = 0;
  };
  OpenFile& fileFor(const std::string& tag);
  void rotate(const std::string& tag, OpenFile& open);
  std::filesystem::path pathFor(const std::string& tag, int number) const;

  std::filesystem::path folder_;
  std::string module_;
  std::size_t maxFileSize_;
  int maxBackups_;
  std::map<std::string, OpenFile> files_;

  mutable std::mutex flushLock_;
  mutable std::condition_variable flushed_;
  std::uint64_t flushCount_ = 0;
};

}  // namespace vandrel
