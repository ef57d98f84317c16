/*
 * Keeps the five services in a compile-time table indexed by code. Lookups by code check the range
 * and index straight in, while the lookup by command-line word scans the table.
 */
#include "store/ServiceDescriptor.h"

#include <array>

namespace vandrel {
namespace {

constexpr ServiceCapabilities kFolderService{.Rename = true, .Move = true, .Quota = true};
constexpr ServiceCapabilities kContainerService{.Containers = true, .Rename = true, .RenameCopies = true};

constexpr std::array<ServiceDescriptor, kServiceCount> kServices = {{
    {TServiceCode::GoogleDrive, "Google Drive", "gdrive", "googledrivec", kFolderService},
    {TServiceCode::OneDrive, "One Drive", "onedrive", "onedrive", kFolderService},
    {TServiceCode::Dropbox, "Dropbox", "dropbox", "dropboxc", kFolderService},
    {TServiceCode::Azure, "Windows Azure", "azure", "azure", kContainerService},
    {TServiceCode::AmazonS3, "Amazon S3", "s3", "s3", kContainerService},
}};

// Checked at compile time so that the lookups below may index the table by a code's value.
constexpr bool InCodeOrder() {
  for (std::size_t i = 0; i < kServices.size(); ++i)
    if (static_cast<std::size_t>(kServices[i].Code) != i) return false;
  return true;
}
static_assert(InCodeOrder(), "a service's place in the table is its code");

}  // namespace

std::span<const ServiceDescriptor> Services() { return kServices; }

// For example, 4 gives AmazonS3, while -1 or 5 gives None.
TServiceCode ServiceCodeOf(std::int64_t value) {
  return (value >= 0 && value < static_cast<std::int64_t>(kServices.size()))
             ? kServices[static_cast<std::size_t>(value)].Code
             : TServiceCode::None;
}

// None is -1, which ServiceCodeOf rejects, so it and any out-of-range cast give nullptr.
const ServiceDescriptor* FindService(TServiceCode code) {
  const int index = static_cast<int>(code);
  return ServiceCodeOf(index) == TServiceCode::None ? nullptr : &kServices[index];
}

const ServiceDescriptor* FindServiceByWord(std::string_view word) {
  // The word must match exactly, case included.
  for (const auto& service : kServices)
    if (service.Word == word) return &service;
  return nullptr;
}

std::string_view ServiceWord(TServiceCode code) {
  const ServiceDescriptor* service = FindService(code);
  return service ? service->Word : "unknown";
}

}  // namespace vandrel
