/*
 * Gives the optional operations a default that raises "Unsupported operation", and adds helpers
 * for rename keys and metadata pairs. Capabilities are looked up by the service's code in its
 * descriptor.
 */
#include "storage/CloudService.h"

#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

[[noreturn]] void unsupported() { throw EElDataStorageError(DataStorageMessages::UnsupportedOperation); }

}  // namespace

// A key without "/" gives npos, and npos + 1 wraps to 0, so the prefix is empty and the result is
// newName alone; "a/b.txt" with "c.txt" gives "a/c.txt".
std::string RenamedKey(const std::string& key, const std::string& newName) {
  if (key.empty() || key.back() == '/' || newName.empty() || newName.find('/') != std::string::npos)
    throw EElDataStorageError("Invalid name", DataStorageErrorCodes::InvalidName);
  return key.substr(0, key.rfind('/') + 1) + newName;
}

std::vector<std::pair<std::string, std::string>> MetadataPairs(const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& entry : entries) {
    const auto eq = entry.find('=');
    // The split is at the first "=": "a=b=c" gives ("a", "b=c"), and an entry without "=" gives
    // (entry, "").
    pairs.emplace_back(entry.substr(0, eq), eq == std::string::npos ? std::string() : entry.substr(eq + 1));
  }
  return pairs;
}

const ServiceCapabilities& CloudService::Capabilities() const {
  // Static, so the reference returned for a code without a descriptor stays valid.
  static const ServiceCapabilities none;
  const ServiceDescriptor* service = FindService(Code());
  return service ? service->Capabilities : none;
}

std::vector<std::string> CloudService::ListContainers() { unsupported(); }
void CloudService::CreateContainer(const std::string&, const std::string&) { unsupported(); }
void CloudService::DeleteContainer(const std::string&, bool) { unsupported(); }
void CloudService::Rename(const std::string&, const std::string&, const std::string&) { unsupported(); }
void CloudService::Move(const std::string&, const std::string&, const std::string&) { unsupported(); }
void CloudService::RenameFile(const std::string&, const std::string&, const std::string&, bool,
                              const TransferProgressFunc&) {
  unsupported();
}
RemoteQuota CloudService::Quota() { unsupported(); }
RemoteDetails CloudService::Details(const std::string&, const std::string&) { unsupported(); }

}  // namespace vandrel
