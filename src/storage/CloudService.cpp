#include "storage/CloudService.h"

#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

[[noreturn]] void unsupported() { throw EElDataStorageError(DataStorageMessages::UnsupportedOperation); }

}  // namespace

const ServiceCapabilities& CloudService::Capabilities() const {
  static const ServiceCapabilities none;
  const ServiceDescriptor* service = FindService(Code());
  return service ? service->Capabilities : none;
}

std::vector<std::string> CloudService::ListContainers() { unsupported(); }
void CloudService::CreateContainer(const std::string&, const std::string&) { unsupported(); }
void CloudService::DeleteContainer(const std::string&, bool) { unsupported(); }
void CloudService::Rename(const std::string&, const std::string&, const std::string&) { unsupported(); }
void CloudService::Move(const std::string&, const std::string&, const std::string&) { unsupported(); }
RemoteQuota CloudService::Quota() { unsupported(); }

}  // namespace vandrel
