/*
 * Appends timestamped, redacted lines to a cloud error file while keeping the encoding its first
 * bytes announce. The public Append builds the line and catches every failure. The private append
 * serialises the work with a process-wide mutex and opens the file through LockedFile, which holds
 * an exclusive flock until scope exit. It then reads up to three bytes to pick the encoding and
 * writes at the end of the file. Every system-call failure becomes a std::system_error through
 * fail. Append catches it, logs it and returns false.
 */
#include "diag/CloudErrorLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "diag/FileLog.h"
#include "diag/LocalDateTime.h"
#include "diag/Redact.h"
#include "diag/TextCodec.h"
#include "store/AppPaths.h"
#include "store/PrivateFiles.h"

namespace vandrel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// A function-local static, so it is one mutex shared by every CloudErrorLog object and by
// WriteCloudError, created on first use.
std::mutex& appendLock() {
  static std::mutex lock;
  return lock;
}

// errno is read only when the exception is built, so this must be called straight after the
// failing call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// An open descriptor with an exclusive advisory lock, released and closed on scope exit.
class LockedFile {
 public:
  explicit LockedFile(const std::filesystem::path& path) {
    fd_ = OpenPrivateFile(path, O_RDWR | O_CREAT);
    if (fd_ < 0) fail("cannot open " + path.string());
    // A signal that interrupts the wait only retries it; any other error throws.
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) fail("cannot lock " + path.string());
  }
  ~LockedFile() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Up to `limit` bytes from the start of the file.
  std::string read(size_t limit = static_cast<size_t>(-1)) const {
    std::string content;
    char buffer[65536];
    off_t offset = 0;
    while (content.size() < limit) {
      // pread uses an explicit offset and leaves the file position alone; min keeps the total
      // within limit, so read(3) asks for at most 3 bytes.
      const ssize_t n = ::pread(fd_, buffer, std::min(sizeof buffer, limit - content.size()), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read");
      // Zero means end of file, so a shorter file yields fewer bytes and an empty file yields an
      // empty string.
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return content;
  }

  void writeAt(std::string_view bytes, off_t offset) const {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      // A zero-byte write also throws, because otherwise this loop would never end.
      if (n <= 0) fail("cannot write");
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += n;
    }
  }

  off_t size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail("cannot stat");
    return st.st_size;
  }

  void truncate(off_t length) const {
    if (::ftruncate(fd_, length) != 0) fail("cannot truncate");
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string CloudErrorLabel(std::string_view words) {
  return std::string(" \\\\ ") + std::string(words) + " \\\\ ";
}

std::string ApplicationExceptionLabel() { return CloudErrorLabel("!!! Application Exception !!!"); }

std::filesystem::path CloudErrorsFile() { return DataFolder() / "CloudErrors.txt"; }

CloudErrorLog::CloudErrorLog(std::filesystem::path file, std::string charset)
    : file_(std::move(file)), charset_(std::move(charset)) {}

bool CloudErrorLog::Append(std::string_view label, std::string_view message) noexcept {
  return Append(label, message, std::chrono::system_clock::now());
}

bool CloudErrorLog::Append(std::string_view label, std::string_view message,
                           std::chrono::system_clock::time_point when) noexcept {
  try {
    // The message is made valid UTF-8 before Redact sees it; the date-time, label, message and
    // CRLF are joined in that order.
    append(FormatLocalDateTime(when) + std::string(label) + Redact(SanitizeUtf8(message)) + "\r\n");
    return true;
  } catch (const std::exception& e) {
    LogError("CloudErrorLog.Append", e.what());
  } catch (...) {
    LogError("CloudErrorLog.Append", "unknown error");
  }
  return false;
}

void CloudErrorLog::append(const std::string& lineUtf8) {
  std::lock_guard guard(appendLock());
  std::error_code ec;
  CreatePrivateFolders(file_.parent_path(), ec);
  LockedFile file(file_);
  // The size is taken while the lock is held, so this line lands after everything another process
  // has already appended.
  const off_t size = file.size();

  // Three bytes cover the UTF-8 mark; the two-byte UTF-16 marks are checked against the same
  // prefix.
  const std::string head = file.read(3);
  if (head.starts_with(kUtf8Bom)) {
    file.writeAt(lineUtf8, size);
  } else if (head.starts_with(kUtf16LeBom)) {
    // The flag is false for the little-endian mark and true for the big-endian one.
    file.writeAt(Utf16ToBytes(Utf8ToUtf16(lineUtf8), false), size);
  } else if (head.starts_with(kUtf16BeBom)) {
    file.writeAt(Utf16ToBytes(Utf8ToUtf16(lineUtf8), true), size);
  } else {
    // An empty charset_ is resolved to the locale's set again on every append.
    const std::string charset = charset_.empty() ? LocaleCharset() : charset_;
    if (auto encoded = Utf8ToCharset(lineUtf8, charset)) {
      file.writeAt(*encoded, size);
      return;
    }
    // The line does not fit the 8-bit character set: the file becomes UTF-8 with a mark.
    const std::string old = size > 0 ? file.read() : std::string();
    const auto oldUtf8 = CharsetToUtf8(old, charset);
    const std::string converted =
        std::string(kUtf8Bom) + (oldUtf8 ? *oldUtf8 : SanitizeUtf8(old)) + lineUtf8;
    file.writeAt(converted, 0);
    // Truncating to the new length drops any old bytes left past the rewritten content.
    file.truncate(static_cast<off_t>(converted.size()));
  }
}

bool WriteCloudError(std::string_view label, std::string_view message) noexcept {
  try {
    // Building the path or the object may throw; any such exception is swallowed and false is
    // returned.
    return CloudErrorLog(CloudErrorsFile()).Append(label, message);
  } catch (...) {
    return false;
  }
}

}  // namespace vandrel
