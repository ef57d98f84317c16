/*
 * Reads and writes INI files held as a TextDocument of lines, finding sections and keys by
 * scanning lines and comparing trimmed names with ini::NamesEqual. Reads take a shared lock on the
 * resolved path and load a snapshot. Every write is an IniBatch handed to IniFile::Apply. Apply
 * checks each write, then Modify takes the exclusive lock, removes dead writers' temporary files,
 * loads the document, runs the edits in order and, if anything changed, replaces the file through
 * a temporary file, fsync and rename. Other readers see either the whole batch or none of it.
 */
#include "store/IniFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>

#include "store/IniFileLock.h"
#include "store/IniText.h"
#include "store/PrivateFiles.h"

namespace vandrel {
namespace fs = std::filesystem;
using ini::IniFileLock;
using ini::TextDocument;

namespace {

// The path the lock and the rename work on: absolute, with symbolic links resolved, so that a
// store reached through a link is replaced where it lives and every alias shares one lock.
fs::path Resolve(const fs::path& file) {
  // If absolute fails, the path is kept as given; weakly_canonical also resolves a path whose
  // final parts do not exist yet, and on failure the path is only normalised lexically.
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) abs = file;
  fs::path resolved = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : resolved;
}

// A header is a trimmed line starting with '[' and holding a ']'; the name is what lies between
// '[' and the last ']', trimmed: "[Settings] ; x" gives "Settings".
std::optional<std::string_view> SectionHeader(std::string_view line) {
  const auto t = ini::Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  const auto close = t.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return ini::Trim(t.substr(1, close - 1));
}

struct KeyLine {
  std::string_view name;
  std::string_view value;
};

// Comments (';'), headers and lines without '=' are not keys. The name is split at the first '=',
// so "Token = a=b " gives name "Token" and value "a=b"; a line with an empty name, such as "=x",
// is ignored.
std::optional<KeyLine> ParseKey(std::string_view line) {
  const auto t = ini::Trim(line);
  if (t.empty() || t.front() == ';' || SectionHeader(t)) return std::nullopt;
  const auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const auto name = ini::Trim(t.substr(0, eq));
  if (name.empty()) return std::nullopt;
  return KeyLine{name, ini::Trim(t.substr(eq + 1))};
}

// Lines [begin, end) of the first section of that name; begin is the line after the header.
struct SectionRange {
  std::size_t begin;
  std::size_t end;
};

std::optional<SectionRange> FindSection(const TextDocument& doc, std::string_view section) {
  std::optional<SectionRange> range;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const auto name = SectionHeader(doc.lines[i]);
    if (!name) continue;
    if (range) {
      range->end = i;
      return range;
    }
    if (ini::NamesEqual(*name, ini::Trim(section))) range = SectionRange{i + 1, doc.lines.size()};
  }
  return range;
}

// Returns the first key of that name in the range; later duplicates are ignored.
std::optional<std::size_t> FindKey(const TextDocument& doc, const SectionRange& range,
                                   std::string_view key) {
  for (std::size_t i = range.begin; i < range.end; ++i)
    if (const auto k = ParseKey(doc.lines[i]); k && ini::NamesEqual(k->name, ini::Trim(key))) return i;
  return std::nullopt;
}

// A missing or unreadable file decodes as empty input, so reads return defaults and a write
// creates the file. Binary mode hands the bytes to DecodeDocument unchanged.
TextDocument Load(const fs::path& file, int ansiCodePage) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return ini::DecodeDocument({}, ansiCodePage);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return ini::DecodeDocument(buffer.str(), ansiCodePage);
}

[[noreturn]] void FailWrite(const fs::path& file, int err) {
  throw EIniFileException("Unable to write to " + file.string() + ": " + std::strerror(err));
}

// Temporary files are "<file>.tmp<writer's pid>-<counter>-<random>".
constexpr std::string_view kTempMark = ".tmp";
// A temporary file this old is left over even if a process of its writer's id still runs.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

// RemoveStaleTemporaries parses the pid back from the name. The process-wide counter keeps names
// from concurrent threads apart, and the random part makes a clash with a leftover of an earlier
// process of the same pid unlikely; O_EXCL catches any clash that remains.
std::string TempSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random{std::random_device{}()};
  return std::string(kTempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(random() % 1000000);
}

// Signal 0 only tests for the process; EPERM means it exists under another user. A pid of 0 or
// below counts as absent, since kill would address process groups.
bool ProcessExists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Removes the temporary files of writers that died before their rename. Called with the exclusive
// lock held: every writer holds it from creating its temporary file to renaming it, so none of
// the files found is being written.
void RemoveStaleTemporaries(const fs::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTempMark);
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    pid_t pid = 0;
    const char* digits = name.data() + prefix.size();
    const auto [stop, err] = std::from_chars(digits, name.data() + name.size(), pid);
    if (err != std::errc() || stop == name.data() + name.size() || *stop != '-') continue;
    std::error_code timeError;
    const auto written = fs::last_write_time(it->path(), timeError);
    // If the time cannot be read, only the pid check decides.
    const bool old = !timeError && now - written > kStaleTempAge;
    if (old || !ProcessExists(pid)) ::unlink(it->path().c_str());
  }
}

// Replaces `target` by a file holding `bytes`: a crash or a full disk leaves either the old or
// the new content, never a mix, and never a stray temporary file when the write fails.
void ReplaceFile(const fs::path& target, const std::string& bytes) {
  struct stat old {};
  // Checks whether the file already exists, so that the replacement can take over its owner and
  // mode.
  const bool hadFile = ::stat(target.c_str(), &old) == 0;

  std::string temp;
  int fd = -1;
  // Up to 16 fresh names are tried while the name is taken (EEXIST); any other open error stops at
  // once and is reported.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target.string() + TempSuffix();
    fd = OpenPrivateFile(temp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) FailWrite(target, errno);

  // Used both before and after the close; fd is set to -1 after closing, so the descriptor is
  // never closed twice.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    FailWrite(target, err);
  };

  if (hadFile) {
    // The replacement keeps the owner and the permissions of the file it replaces.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not the owner: keep ours */ }
    ::fchmod(fd, old.st_mode & 07777);
  }
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // write may store fewer bytes than asked or be interrupted (EINTR), so the loop continues until
  // every byte is written.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name
  // pointing to incomplete content.
  if (::fsync(fd) != 0) fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno);
  // rename replaces the target in one step, so readers see either the old file or the new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);

  // Make the rename itself durable.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Read-modify-write under the exclusive lock. `edit` answers whether it changed the document.
// Without `create`, a missing file is left missing.
template <class Edit>
void Modify(const fs::path& file, bool create, int ansiCodePage, Edit edit) {
  const fs::path resolved = Resolve(file);
  std::error_code ec;
  // Without `create`, a missing file returns before any lock is taken, so nothing is created.
  if (!create && !fs::exists(resolved, ec)) return;
  IniFileLock lock(resolved, IniFileLock::Mode::Exclusive);
  // Done before loading, under the same exclusive lock that every writer holds.
  RemoveStaleTemporaries(resolved);
  TextDocument doc = Load(resolved, ansiCodePage);
  // An edit that changes nothing leaves the file's bytes and timestamp untouched.
  if (edit(doc)) ReplaceFile(resolved, ini::EncodeDocument(doc));
}

// The shared lock is held only while loading; the returned document is a snapshot that later
// writes do not update.
TextDocument LoadShared(const fs::path& file, int ansiCodePage) {
  const fs::path resolved = Resolve(file);
  IniFileLock lock(resolved, IniFileLock::Mode::Shared);
  return Load(resolved, ansiCodePage);
}

// The explicit length 3 includes the NUL, so CR, LF and NUL all count as line breaks.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// Rejects what would change the line structure on the next load: a key holding '=' or starting
// with ';' or '[' would read back as a different key, a comment or a header.
void CheckWritable(const fs::path& file, std::string_view section, std::string_view key,
                   std::string_view value) {
  const auto bad = [&](const char* what) {
    throw EIniFileException("Unable to write to " + file.string() + ": " + what);
  };
  if (ini::Trim(section).empty() || HasLineBreak(section)) bad("invalid section name");
  const auto k = ini::Trim(key);
  if (k.empty() || HasLineBreak(key) || key.find('=') != key.npos || k.front() == ';' || k.front() == '[')
    bad("invalid key name");
  if (HasLineBreak(value)) bad("a value cannot hold a line break");
}

// from_chars rejects a leading '+', so one is stripped and "+-5" refused. Trailing characters or a
// value outside int64 range give nullopt, and callers then fall back to their default.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// There are three cases. A missing section is appended at the end under its trimmed name. An
// existing key is replaced in place. Otherwise the line goes after the section's last non-blank
// line: for "[A]","k=1","","[B]" the new key lands before the blank line, which stays as the
// separator. Each case reports a change, even when the value is unchanged.
bool WriteKey(TextDocument& doc, std::string_view section, std::string_view key, std::string_view value) {
  const std::string name(ini::Trim(key));
  const std::string line = name + "=" + std::string(value);
  const auto range = FindSection(doc, section);
  if (!range) {
    doc.lines.push_back("[" + std::string(ini::Trim(section)) + "]");
    doc.lines.push_back(line);
    return true;
  }
  if (const auto at = FindKey(doc, *range, name)) {
    // Keep the spelling of the name already in the file.
    doc.lines[*at] = std::string(ParseKey(doc.lines[*at])->name) + "=" + std::string(value);
    return true;
  }
  std::size_t at = range->end;
  while (at > range->begin && ini::Trim(doc.lines[at - 1]).empty()) --at;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  return true;
}

// Removes every matching key in the first section of that name, walking backward so that each
// erase leaves the lines not yet visited at their indices.
bool DeleteKeyLines(TextDocument& doc, std::string_view section, std::string_view key) {
  const auto range = FindSection(doc, section);
  if (!range) return false;
  bool changed = false;
  for (std::size_t i = range->end; i-- > range->begin;) {
    if (const auto k = ParseKey(doc.lines[i]); k && ini::NamesEqual(k->name, ini::Trim(key))) {
      doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
  }
  return changed;
}

// Unlike FindSection, this drops every section of the name, duplicates included, because
// `skipping` is recomputed at each header; lines before the first header are always kept.
bool EraseSectionLines(TextDocument& doc, std::string_view section) {
  std::vector<std::string> kept;
  kept.reserve(doc.lines.size());
  bool skipping = false;
  for (auto& line : doc.lines) {
    if (const auto name = SectionHeader(line)) skipping = ini::NamesEqual(*name, ini::Trim(section));
    if (!skipping) kept.push_back(std::move(line));
  }
  const bool changed = kept.size() != doc.lines.size();
  doc.lines = std::move(kept);
  return changed;
}

}  // namespace

// Batch methods only record edits in order; the file is untouched until Apply.
IniBatch& IniBatch::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  edits_.push_back({Kind::Write, section, key, value});
  return *this;
}

IniBatch& IniBatch::WriteInteger(const std::string& section, const std::string& key, std::int64_t value) {
  return WriteString(section, key, std::to_string(value));
}

IniBatch& IniBatch::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

IniBatch& IniBatch::DeleteKey(const std::string& section, const std::string& key) {
  edits_.push_back({Kind::Delete, section, key, {}});
  return *this;
}

IniBatch& IniBatch::EraseSection(const std::string& section) {
  edits_.push_back({Kind::Erase, section, {}, {}});
  return *this;
}

IniBatch& IniBatch::RequireNoSection(const std::string& section) {
  edits_.push_back({Kind::RequireAbsent, section, {}, {}});
  return *this;
}

// Delegates with the standard value limit.
IniFile::IniFile(fs::path file, int ansiCodePage) : IniFile(std::move(file), kValueLimit, ansiCodePage) {}

IniFile::IniFile(fs::path file, std::size_t valueLimit, int ansiCodePage)
    : file_(std::move(file)), valueLimit_(valueLimit), ansiCodePage_(ansiCodePage) {}

// The first key of the name wins. A value wrapped in matching quotes loses them: 'abc' reads as
// abc. The result is then cut by ini::TruncateUtf16 to valueLimit_.
std::string IniValues::ReadString(const std::string& key, const std::string& defaultValue) const {
  for (const auto& [name, raw] : values_) {
    if (!ini::NamesEqual(name, ini::Trim(key))) continue;
    std::string_view value = raw;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(ini::TruncateUtf16(value, valueLimit_));
  }
  return defaultValue;
}

// A missing or non-numeric value gives the default.
std::int64_t IniValues::ReadInteger(const std::string& key, std::int64_t defaultValue) const {
  return ParseDecimal(ReadString(key)).value_or(defaultValue);
}

// Any non-zero integer is true; a value such as "yes" is not numeric and gives the default.
bool IniValues::ReadBool(const std::string& key, bool defaultValue) const {
  return ReadInteger(key, defaultValue ? 1 : 0) != 0;
}

// One shared-lock load; every key line of the first matching section is kept in file order,
// duplicates included, along with the limit used to cut values on lookup.
IniValues IniFile::ReadValues(const std::string& section) const {
  const TextDocument doc = LoadShared(file_, ansiCodePage_);
  IniValues values;
  values.valueLimit_ = valueLimit_;
  if (const auto range = FindSection(doc, section))
    for (std::size_t i = range->begin; i < range->end; ++i)
      if (const auto k = ParseKey(doc.lines[i])) values.values_.emplace_back(k->name, k->value);
  return values;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  // Each single-value read loads and scans the file again.
  return ReadValues(section).ReadString(key, defaultValue);
}

std::int64_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int64_t defaultValue) const {
  return ReadValues(section).ReadInteger(key, defaultValue);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  return ReadValues(section).ReadBool(key, defaultValue);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) const {
  Apply(IniBatch().WriteString(section, key, value));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, std::int64_t value) const {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) const {
  WriteString(section, key, value ? "1" : "0");
}

// Section names in file order; repeated names collapse to their first spelling.
std::vector<std::string> IniFile::ReadSections() const {
  const TextDocument doc = LoadShared(file_, ansiCodePage_);
  std::vector<std::string> names;
  for (const auto& line : doc.lines) {
    const auto name = SectionHeader(line);
    if (!name) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || ini::NamesEqual(n, *name);
    if (!seen) names.emplace_back(*name);
  }
  return names;
}

// Key names of the first matching section only, with repeated names collapsed.
std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  const TextDocument doc = LoadShared(file_, ansiCodePage_);
  std::vector<std::string> keys;
  const auto range = FindSection(doc, section);
  if (!range) return keys;
  for (std::size_t i = range->begin; i < range->end; ++i) {
    const auto k = ParseKey(doc.lines[i]);
    if (!k) continue;
    bool seen = false;
    for (const auto& n : keys) seen = seen || ini::NamesEqual(n, k->name);
    if (!seen) keys.emplace_back(k->name);
  }
  return keys;
}

bool IniFile::SectionExists(const std::string& section) const {
  return FindSection(LoadShared(file_, ansiCodePage_), section).has_value();
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  const TextDocument doc = LoadShared(file_, ansiCodePage_);
  const auto range = FindSection(doc, section);
  return range && FindKey(doc, *range, key).has_value();
}

void IniFile::EraseSection(const std::string& section) const { Apply(IniBatch().EraseSection(section)); }

void IniFile::DeleteKey(const std::string& section, const std::string& key) const {
  Apply(IniBatch().DeleteKey(section, key));
}

void IniFile::Apply(const IniBatch& batch) const {
  bool writes = false;
  // Every write is checked before the lock is taken, so one invalid write throws with the file
  // untouched.
  for (const auto& e : batch.edits_) {
    if (e.kind != IniBatch::Kind::Write) continue;
    CheckWritable(file_, e.section, e.key, e.value);
    writes = true;
  }
  if (batch.Empty()) return;
  // Without writes a missing file stays missing: nothing to delete, no section to find.
  Modify(file_, writes, ansiCodePage_, [&](TextDocument& doc) {
    bool changed = false;
    for (const auto& e : batch.edits_) {
      switch (e.kind) {
        case IniBatch::Kind::Write: changed = WriteKey(doc, e.section, e.key, e.value) || changed; break;
        case IniBatch::Kind::Delete: changed = DeleteKeyLines(doc, e.section, e.key) || changed; break;
        case IniBatch::Kind::Erase: changed = EraseSectionLines(doc, e.section) || changed; break;
        case IniBatch::Kind::RequireAbsent:
          // ESectionExists carries the header's spelling as found in the file, taken from the line
          // just above the range.
          if (const auto range = FindSection(doc, e.section))
            throw ESectionExists("Unable to write to " + file_.string() + ": section \"" +
                                     std::string(ini::Trim(e.section)) + "\" exists",
                                 std::string(*SectionHeader(doc.lines[range->begin - 1])));
          break;
      }
    }
    return changed;
  });
}

}  // namespace vandrel
