/*
 * Appends error entries to AppErrors.ini in the log folder as UTF-16 lines, each starting with
 * U+FEFF and ending in CRLF. WriteErrLog holds a mutex against other threads and flock against
 * other processes. It discards a file that is oversized or does not begin with FF FE. It then
 * builds three right-aligned 25-wide columns (two blank, then the local time), followed by the
 * cleaned and redacted message and its source. A new, empty file gets the header block first.
 * Failures are passed to LogError and swallowed.
 */
#include "diag/AppErrorLog.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "diag/FileLog.h"
#include "diag/LocalDateTime.h"
#include "diag/Redact.h"
#include "diag/TextCodec.h"
#include "store/AppPaths.h"
#include "store/PrivateFiles.h"

namespace vandrel {
namespace {

constexpr std::size_t kColumnWidth = 25;
constexpr std::size_t kFormatCheckBytes = 4096;

std::atomic<bool> gDisabled{false};

std::mutex& writeLock() {
  static std::mutex lock;
  return lock;
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again: "a" to "aa" turns "aa" into "aaaa".
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Every code unit up to and including space counts as blank, control characters included.
std::u16string trimmed(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return std::u16string(text.substr(b, e - b));
}

// Trimmed, cut to 25 characters and right-aligned in 25.
std::u16string column(std::string_view utf8) {
  // The cut counts UTF-16 code units and drops the end. A 5-unit text gets 20 spaces in front of
  // it.
  std::u16string text = trimmed(Utf8ToUtf16(utf8)).substr(0, kColumnWidth);
  return std::u16string(kColumnWidth - text.size(), u' ') + text;
}

std::string encodedLine(std::u16string_view text) {
  std::u16string line;
  line.reserve(text.size() + 3);
  line += u'\xFEFF';
  line += text;
  line += u"\r\n";
  return Utf16ToBytes(line, false);
}

std::string headerBlock() {
  // The header is 55 dashes, the title, 55 dashes and three empty lines; writeEntry adds it only
  // to an empty file.
  const std::u16string dashes(55, u'-');
  return encodedLine(dashes) + encodedLine(u"Vandrel: Application Error Log") + encodedLine(dashes) +
         encodedLine(u"") + encodedLine(u"") + encodedLine(u"");
}

// Deletes a file that grew past the limit or is not UTF-16LE; true when something was deleted.
bool discardUnfitFile(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file, or one whose size cannot be read, is left alone and gives false.
  if (!std::filesystem::exists(file, ec)) return false;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  bool unfit = size > kAppErrorsMaxSize;
  if (!unfit) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kFormatCheckBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // An empty or one-byte file fails this check too, so it is deleted and rewritten with the
    // header.
    unfit = !head.starts_with("\xFF\xFE");
  }
  // The result follows remove, so a failed deletion reports false.
  return unfit && std::filesystem::remove(file, ec);
}

void writeEntry(const std::filesystem::path& file, const std::string& entryBytes) {
  // O_APPEND makes every write land at the current end, even after another process has appended.
  const int fd = OpenPrivateFile(file, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  // Closer unlocks and closes on every exit, including the throws below.
  struct Closer {
    int fd;
    ~Closer() {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  } closer{fd};
  // flock blocks until other processes release the file; when a signal interrupts it, it is tried
  // again.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock");
  // The size is checked under the lock, so only one writer sees the file empty and adds the
  // header.
  const bool isNew = ::lseek(fd, 0, SEEK_END) == 0;
  std::string bytes = isNew ? headerBlock() + entryBytes : entryBytes;
  std::string_view rest(bytes);
  // write may take fewer bytes than offered, so the loop sends the rest; 0 bytes written counts as
  // an error.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string demangledFrame(const char* symbol) {
  // glibc's form: "binary(mangled+0x1d) [0x55d0c0a0]".
  std::string text(symbol);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // Without a non-empty name between "(" and "+", the line is returned unchanged.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  const std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !name) return text;
  // For example, "app(_ZN1a1bEv+0x1d)" becomes "app(a::b()+0x1d)".
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}

}  // namespace

std::filesystem::path AppErrorsFile() {
  auto folder = LogFolder();
  // An unset log folder falls back to DataFolder()/Log/ here without being stored, unlike in
  // WriteErrLog.
  if (folder.empty()) folder = DataFolder() / "Log" / "";
  return folder / "AppErrors.ini";
}

void SetErrLogDisabled(bool disabled) { gDisabled = disabled; }

std::string CleanErrLogMessage(std::string_view message, const std::function<std::string()>& stackTrace) {
  std::string text(message);
  // Only access-violation messages are rewritten. For example, "Access violation at address 0x10
  // in module 'app'. Read of address 0x0" becomes "Generic Unhandled Error (0x10) in app. 0x0.
  // StackTrace: " followed by the trace.
  if (text.find("Access violation at address") != std::string::npos) {
    replaceAll(text, "Access violation at address ", "Generic Unhandled Error (");
    replaceAll(text, " in module ", ") in ");
    replaceAll(text, "'", "");
    replaceAll(text, "Read of address ", "");
    replaceAll(text, "Write of address ", "");
    text += ". StackTrace: ";
    // The trace function runs only here; an empty function leaves the trace empty.
    if (stackTrace) text += stackTrace();
  }
  replaceAll(text, "Connection Closed Gracefully", "Connection closed due to unspecified reason");
  return text;
}

std::string CurrentStackTrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string text;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    if (!text.empty()) text += " | ";
    // When backtrace_symbols fails, the frames are shown as decimal addresses.
    text += symbols ? demangledFrame(symbols.get()[i]) : std::to_string(reinterpret_cast<uintptr_t>(frames[i]));
  }
  return text;
}

void WriteErrLog(std::string_view message, std::string_view source) noexcept {
  if (gDisabled) return;
  try {
    std::lock_guard guard(writeLock());
    // The process-wide log folder is set when unset, so later calls and AppErrorsFile use the same
    // one.
    if (LogFolder().empty()) SetLogFolder(DataFolder() / "Log" / "");
    const std::filesystem::path folder = LogFolder();
    const std::filesystem::path file = folder / "AppErrors.ini";

    if (discardUnfitFile(file)) std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string entry;
    try {
      // CurrentStackTrace is passed uncalled, so a trace is taken only for access violations.
      std::string text = Redact(SanitizeUtf8(CleanErrLogMessage(message, CurrentStackTrace)));
      std::error_code ec;
      // When the folder cannot be created, the function returns with nothing written and nothing
      // logged.
      if (!CreatePrivateFolders(folder, ec)) return;
      // CR and LF are removed so each entry stays on one line.
      std::erase(text, '\r');
      std::erase(text, '\n');
      const std::u16string line = column({}) + column({}) +
                                  column(FormatLocalDateTime(std::chrono::system_clock::now())) +
                                  Utf8ToUtf16(text) + u" (" +
                                  Utf8ToUtf16(Redact(SanitizeUtf8(source))) + u")";
      entry = encodedLine(line);
    } catch (const std::exception& e) {
      LogError("WriteErrLog", e.what());
      std::string text = Redact(SanitizeUtf8(message));
      std::erase(text, '\r');
      std::erase(text, '\n');
      entry = encodedLine(column({}) + column({}) + column({}) + Utf8ToUtf16(text) + u" (" +
                          Utf8ToUtf16(Redact(SanitizeUtf8(source))) + u")");
    }
    // writeEntry sits outside the inner try, so its failures go to the outer handlers, which only
    // log them.
    writeEntry(file, entry);
  } catch (const std::exception& e) {
    LogError("WriteErrLog", e.what());
  } catch (...) {
    LogError("WriteErrLog", "unknown error");
  }
}

}  // namespace vandrel
