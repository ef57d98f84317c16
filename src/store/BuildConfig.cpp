#include "store/BuildConfig.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "store/AppPaths.h"
#include "store/HugeIniFile.h"
#include "store/IniText.h"

namespace vandrel {
namespace {

constexpr const char* kFileName = "CloudExplorer.conf";

// What one file gave for the keys asked so far, valid while the file looks the same: every
// request of a transfer reads several settings, and parsing both files each time cost dozens of
// system calls per request. A file that is replaced, edited, created or removed is read again.
struct FileCache {
  // A write through IniFile renames a new file into place, so the inode tells it apart even
  // within one tick of the file system's clock.
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::filesystem::path file;
  Stamp stamp;
  std::map<std::string, std::optional<std::string>> values;  // by the lower-case key of OverrideKey
};

struct State {
  std::mutex lock;
  FileCache overrideCache, shippedCache;
  std::optional<std::filesystem::path> shippedFile;
  std::optional<std::filesystem::path> overrideFile;
  // Keyed by lower-case "section\nkey": names match regardless of case, as in the files.
  std::map<std::string, std::string> overrides;
};

State& state() {
  static State s;
  return s;
}

std::string OverrideKey(const std::string& section, const std::string& key) {
  std::string k = section + '\n' + key;
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

std::optional<std::string> FromFile(const std::filesystem::path& file, const std::string& section,
                                    const std::string& key) {
  const HugeIniFile ini(file);
  if (!ini.ValueExists(section, key)) return std::nullopt;
  return ini.ReadString(section, key);
}

FileCache::Stamp StampOf(const std::filesystem::path& file) {
  FileCache::Stamp stamp;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return stamp;
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modifiedNs = ns(info.st_mtim);
  stamp.changedNs = ns(info.st_ctim);
  return stamp;
}

// Called with the state's lock held.
std::optional<std::string> Cached(FileCache& cache, const std::filesystem::path& file, const std::string& section,
                                  const std::string& key) {
  const FileCache::Stamp stamp = StampOf(file);
  if (cache.file != file || cache.stamp != stamp) {
    cache.file = file;
    cache.stamp = stamp;
    cache.values.clear();
  }
  const std::string cacheKey = OverrideKey(section, key);
  if (auto it = cache.values.find(cacheKey); it != cache.values.end()) return it->second;
  auto value = stamp.exists ? FromFile(file, section, key) : std::nullopt;
  cache.values.emplace(cacheKey, value);
  return value;
}

}  // namespace

std::string BuildConfig::Value(const std::string& section, const std::string& key,
                               const std::string& fallback) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  if (auto it = s.overrides.find(OverrideKey(section, key)); it != s.overrides.end()) return it->second;
  const auto shipped = s.shippedFile.value_or(ExecutableFolder() / kFileName);
  const auto overriding = s.overrideFile.value_or(DataFolder() / kFileName);
  // A key present in the override file wins even when empty, so a value can be cleared there.
  if (auto v = Cached(s.overrideCache, overriding, section, key)) return *v;
  if (auto v = Cached(s.shippedCache, shipped, section, key)) return *v;
  return fallback;
}

long long BuildConfig::Integer(const std::string& section, const std::string& key, long long fallback) {
  const std::string text{ini::Trim(Value(section, key))};
  if (text.empty()) return fallback;
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used, 10);
    return used == text.size() ? v : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

bool BuildConfig::Boolean(const std::string& section, const std::string& key, bool fallback) {
  return Integer(section, key, fallback ? 1 : 0) != 0;
}

void BuildConfig::SetShippedFile(const std::filesystem::path& file) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.shippedFile = file.empty() ? std::nullopt : std::optional(file);
}

void BuildConfig::SetOverrideFile(const std::filesystem::path& file) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.overrideFile = file.empty() ? std::nullopt : std::optional(file);
}

std::filesystem::path BuildConfig::OverrideFile() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.overrideFile.value_or(DataFolder() / kFileName);
}

void BuildConfig::Override(const std::string& section, const std::string& key, const std::string& value) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.overrides[OverrideKey(section, key)] = value;
}

void BuildConfig::ClearOverrides() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.overrides.clear();
}

}  // namespace vandrel
