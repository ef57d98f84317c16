/*
 * Acts as a logging-library sink that writes each message to a per-tag file
 * "<module>.00.<tag>.log" and shifts it to numbered backups when a line would push it past
 * maxFileSize_. sink_it_ formats the line, opens the file lazily through fileFor, rotates when
 * needed, then writes and flushes. files_ keeps an open FILE and a running byte count per tag.
 * flush_ flushes every file and raises a counter, which FlushCount and WaitForFlushCount expose so
 * that LogWriter::Flush can wait on it.
 */
#include "diag/RotatingLogSink.h"

#include <fcntl.h>
#include <spdlog/common.h>
#include <unistd.h>

#include <ctime>

#include "diag/Redact.h"
#include "store/PrivateFiles.h"

namespace vandrel {
namespace {

// An empty text becomes "log", and '/', '\\', ':' and control bytes become '_', so "a/b:c" gives
// "a_b_c".
std::string safeFilePart(const std::string& text) {
  std::string out = text.empty() ? std::string("log") : text;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return out;
}

}  // namespace

RotatingLogSink::RotatingLogSink(std::filesystem::path folder, std::string moduleName,
                                 std::size_t maxFileSize, int maxBackups)
    : folder_(std::move(folder)),
      module_(safeFilePart(moduleName)),
      maxFileSize_(maxFileSize),
      maxBackups_(maxBackups) {}

RotatingLogSink::~RotatingLogSink() {
  for (auto& [tag, open] : files_)
    if (open.file) std::fclose(open.file);
}

std::string RotatingLogSink::FileName(const std::string& moduleName, int number, const std::string& tag) {
  char digits[16];
  // %02d pads to two digits: 3 gives "03", while 100 stays "100".
  std::snprintf(digits, sizeof digits, "%02d", number);
  return safeFilePart(moduleName) + "." + digits + "." + safeFilePart(tag) + ".log";
}

const char* RotatingLogSink::LevelText(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO";
    case spdlog::level::warn: return "WARNING";
    case spdlog::level::err: return "ERROR";
    case spdlog::level::critical: return "FATAL";
    default: return "INFO";
  }
}


std::string RotatingLogSink::FormatLine(const spdlog::details::log_msg& msg) {
  const auto since = msg.time.time_since_epoch();
  // Keeps only the milliseconds within the current second: 1712345678901 ms gives 901.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  const std::time_t t = std::chrono::system_clock::to_time_t(msg.time);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char head[160];
  // The thread id is left-aligned in 8 columns and the level in 10, e.g. "[TID 1234    ][ERROR
  // ] ".
  std::snprintf(head, sizeof head, "%s:%03d [TID %-8zu][%-10s] ", stamp, static_cast<int>(millis),
                msg.thread_id, LevelText(msg.level));
  const std::string_view payload(msg.payload.data(), msg.payload.size());
  const std::string_view tag(msg.logger_name.data(), msg.logger_name.size());
  return head + Redact(payload) + " [" + Redact(tag) + "]";
}

std::filesystem::path RotatingLogSink::pathFor(const std::string& tag, int number) const {
  return folder_ / FileName(module_, number, tag);
}

RotatingLogSink::OpenFile& RotatingLogSink::fileFor(const std::string& tag) {
  // operator[] inserts an empty entry for a new tag, so after a failed open the entry's file stays
  // null and the next message tries again.
  OpenFile& open = files_[tag];
  if (open.file) return open;
  std::error_code ec;
  CreatePrivateFolders(folder_, ec);
  const auto path = pathFor(tag, 0);
  const int fd = OpenPrivateFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd >= 0) {
    open.file = ::fdopen(fd, "ab");
    if (!open.file) ::close(fd);
  }
  if (!open.file) spdlog::throw_spdlog_ex("cannot open log file " + path.string(), errno);
  // The size is read from disk, so earlier bytes of an existing file count toward the limit; on
  // error the count starts at 0.
  const auto size = std::filesystem::file_size(path, ec);
  open.size = ec ? 0 : static_cast<std::size_t>(size);
  return open;
}

void RotatingLogSink::rotate(const std::string& tag, OpenFile& open) {
  std::fclose(open.file);
  open = {};
  std::error_code ec;
  // The oldest backup is deleted first, then files move up from the highest number down, so no
  // rename overwrites a file not yet moved: with 5 backups, .05 goes, .04 becomes .05 and so on,
  // and the next fileFor creates a fresh .00.
  std::filesystem::remove(pathFor(tag, maxBackups_), ec);
  for (int i = maxBackups_ - 1; i >= 0; --i) {
    const auto from = pathFor(tag, i);
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, pathFor(tag, i + 1), ec);
  }
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::string tag = safeFilePart(std::string(msg.logger_name.data(), msg.logger_name.size()));
  const std::string line = FormatLine(msg) + "\n";
  OpenFile* open = &fileFor(tag);
  // The size > 0 test lets a line longer than the limit go into an empty file instead of rotating
  // again and again; with a limit of 1024000, a size of 1023990 and a 20-byte line, the file
  // rotates.
  if (open->size > 0 && open->size + line.size() > maxFileSize_) {
    rotate(tag, *open);
    open = &fileFor(tag);
  }
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), open->file);
  // Only the bytes actually written are counted, so the count stays equal to the file even after a
  // short write.
  open->size += written;
  // Failures are logged just before things go wrong; the line must be on disk if the process dies.
  std::fflush(open->file);
  if (written != line.size()) spdlog::throw_spdlog_ex("cannot write log file", errno);
}

void RotatingLogSink::flush_() {
  for (auto& [tag, open] : files_)
    if (open.file) std::fflush(open.file);
  {
    // The count rises only after every file is flushed, and under flushLock_, so a waiter that
    // sees its target knows the flush has run.
    std::lock_guard guard(flushLock_);
    ++flushCount_;
  }
  flushed_.notify_all();
}

std::uint64_t RotatingLogSink::FlushCount() const {
  std::lock_guard guard(flushLock_);
  return flushCount_;
}

bool RotatingLogSink::WaitForFlushCount(std::uint64_t target, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(flushLock_);
  // The predicate guards against spurious wake-ups; the call returns false when the timeout passes
  // first.
  return flushed_.wait_for(guard, timeout, [&] { return flushCount_ >= target; });
}

}  // namespace vandrel
