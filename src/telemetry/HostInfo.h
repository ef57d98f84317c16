#pragma once
// The virtual-machine hosts the backup product protects, counted from its backup-set files for
// the usage report: how many hosts, with how many processors and cores in all.

#include <filesystem>
#include <string>
#include <vector>

namespace vandrel {

struct THostInfoData {
  int hostCount = 0;
  int cpuCount = 0;
  int coreCount = 0;
  std::vector<std::string> addedIPs;  // host addresses counted so far
};

// Reads every "BkpSet*.bks" in `folder`. A host section is one whose name starts with "ESX|" or
// "HYPERV|" (any case), "ESX(i)/vSphere" (but not "ESX(i)/vSphere Replica") or "HYPER-V"; its
// address is the second "|"-separated part. Its "HI" value, decoded with `keyText`, reads
// "<x>-<processors>-<y>-<cores>"; a host without such a value does not count, and an address
// counts once across all files. Files that cannot be read count as no hosts; an empty
// `keyText` gives no hosts at all.
THostInfoData ReadHostInfo(const std::filesystem::path& folder, const std::string& keyText);

}  // namespace vandrel
