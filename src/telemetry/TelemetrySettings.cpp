/*
 * Reads the [Telemetry] keys of the build configuration and keeps the consent answer in one
 * atomic, read lazily and replaced by Set or Reload.
 */
#include "telemetry/TelemetrySettings.h"

#include <atomic>
#include <filesystem>

#include "diag/FileLog.h"
#include "storage/JsonRestCall.h"
#include "store/BuildConfig.h"
#include "store/IniFile.h"

namespace vandrel {
namespace {

constexpr const char* kSection = "Telemetry";

// -1 until read; then 0 or 1.
std::atomic<int> g_consent{-1};

bool ReadEnabled() { return BuildConfig::Boolean(kSection, "Enabled", false); }

std::string AddressSetting(const char* key) {
  // A missing key gives an empty address without any check; a value that BaseAddressSetting
  // rejects is logged and also treated as unset.
  if (BuildConfig::Value(kSection, key).empty()) return {};
  try {
    return JsonRestCall::BaseAddressSetting(kSection, key);
  } catch (const std::exception& e) {
    LogError("TelemetrySettings.Load", e.what());
    return {};
  }
}

}  // namespace

TelemetrySettings TelemetrySettings::Load() {
  TelemetrySettings s;
  s.Enabled = ReadEnabled();
  s.CollectorUrl = AddressSetting("CollectorUrl");
  s.Credential = BuildConfig::Value(kSection, "Credential");
  s.LogServiceUrl = AddressSetting("LogServiceUrl");
  s.LogServiceKey = BuildConfig::Value(kSection, "LogServiceKey");
  s.HostDataKey = BuildConfig::Value(kSection, "HostDataKey");
  return s;
}

bool TelemetryConsent::Enabled() {
  int value = g_consent.load();
  // Two first callers may both read the setting; they store the same value.
  if (value < 0) {
    value = ReadEnabled() ? 1 : 0;
    g_consent.store(value);
  }
  return value == 1;
}

void TelemetryConsent::Set(bool enabled) {
  const std::filesystem::path file = BuildConfig::OverrideFile();
  std::filesystem::create_directories(file.parent_path());
  // The file is written before the cache changes, so a failed write leaves the cached answer as it
  // was.
  IniFile(file).WriteInteger(kSection, "Enabled", enabled ? 1 : 0);
  g_consent.store(enabled ? 1 : 0);
}

void TelemetryConsent::Reload() { g_consent.store(ReadEnabled() ? 1 : 0); }

}  // namespace vandrel
