#include "store/BuildConfig.h"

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

struct State {
  std::mutex lock;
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

}  // namespace

std::string BuildConfig::Value(const std::string& section, const std::string& key,
                               const std::string& fallback) {
  std::filesystem::path shipped, overriding;
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (auto it = s.overrides.find(OverrideKey(section, key)); it != s.overrides.end()) return it->second;
    shipped = s.shippedFile.value_or(ExecutableFolder() / kFileName);
    overriding = s.overrideFile.value_or(DataFolder() / kFileName);
  }
  // A key present in the override file wins even when empty, so a value can be cleared there.
  if (auto v = FromFile(overriding, section, key)) return *v;
  if (auto v = FromFile(shipped, section, key)) return *v;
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
