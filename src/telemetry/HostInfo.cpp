/*
 * Counts protected hosts from the backup-set files of a folder, read in sorted order. It takes the
 * host sections of each file, decrypts each section's HI value with the key text and splits it at
 * dashes into processor and core counts. An address already counted is skipped, so the first
 * sorted file that reports a host supplies its numbers. A decryption or parse failure drops only
 * its own section, while a file that throws loses its remaining sections.
 */
#include "telemetry/HostInfo.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "store/IniFile.h"
#include "store/ProviderCipher.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

bool IsHostSection(std::string_view name) {
  constexpr std::string_view vsphere = "ESX(i)/vSphere";
  constexpr std::string_view replica = "ESX(i)/vSphere Replica";
  return StartsWithIgnoreCase(name, "ESX|") || StartsWithIgnoreCase(name, "HYPERV|") ||
         (name.starts_with(vsphere) && !name.starts_with(replica)) || name.starts_with("HYPER-V");
}

std::string AddressOf(std::string_view section) {
  const auto first = section.find('|');
  if (first == std::string_view::npos) return {};
  const auto rest = section.substr(first + 1);
  return std::string(rest.substr(0, rest.find('|')));
}

std::optional<int> Number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12a" and an empty part both give none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Counts {
  int cpus;
  int cores;
};

// Processors and cores from a decoded "HI" value; none when it does not read so.
std::optional<Counts> DecodeHostInfo(const std::string& value, const std::string& keyText) {
  if (value.empty()) return std::nullopt;
  std::string text;
  try {
    text = DecryptProviderText(value, keyText);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // "a-4-b-16" splits into a, 4, b and 16, which gives 4 processors and 16 cores; parts past the
  // fourth are ignored.
  for (;;) {
    const auto dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  if (parts.size() < 4) return std::nullopt;
  const auto cpus = Number(parts[1]);
  const auto cores = Number(parts[3]);
  if (!cpus || !cores) return std::nullopt;
  return Counts{*cpus, *cores};
}

// The length check keeps prefix and suffix from overlapping; both compare without case.
bool IsBackupSetFile(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  constexpr std::string_view prefix = "BkpSet", suffix = ".bks";
  return name.size() >= prefix.size() + suffix.size() && StartsWithIgnoreCase(name, prefix) &&
         EqualsIgnoreCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

THostInfoData ReadHostInfo(const std::filesystem::path& folder, const std::string& keyText) {
  THostInfoData data;
  if (keyText.empty()) return data;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // With the error_code form, a folder that cannot be opened gives no files instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (IsBackupSetFile(entry)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    try {
      const IniFile backupSet(file);
      for (const std::string& section : backupSet.ReadSections()) {
        if (!IsHostSection(section)) continue;
        const auto counts = DecodeHostInfo(backupSet.ReadString(section, "HI"), keyText);
        const std::string address = AddressOf(section);
        if (!counts || std::find(data.addedIPs.begin(), data.addedIPs.end(), address) != data.addedIPs.end())
          continue;
        ++data.hostCount;
        data.cpuCount += counts->cpus;
        data.coreCount += counts->cores;
        data.addedIPs.push_back(address);
      }
    } catch (const std::exception&) {
      // An unreadable backup set has no hosts to report.
    }
  }
  return data;
}

}  // namespace vandrel
