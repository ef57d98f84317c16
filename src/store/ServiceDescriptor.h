#pragma once
// The five services in one table: the code the store keeps, the texts the connection manager and
// the command line show, the name of the service's image and what the service can do. Every
// layer looks a service up here instead of keeping its own list.

#include <cstdint>
#include <span>
#include <string_view>

namespace vandrel {

// Key `Service` of a connection; also the image index of the service's icon.
enum class TServiceCode : int {
  None = -1,  // missing or unknown: no icon, opening creates no page
  GoogleDrive = 0,
  OneDrive = 1,
  Dropbox = 2,
  Azure = 3,
  AmazonS3 = 4,
};

// What a service offers beyond listing, reading, writing and deleting.
struct ServiceCapabilities {
  bool Containers = false;  // a top level of buckets or containers
  bool Rename = false;
  bool Move = false;
  bool Quota = false;
  // Rename is a copy on the service then a delete: files only, and it takes as long as the copy.
  bool RenameCopies = false;
};

struct ServiceDescriptor {
  TServiceCode Code;
  std::string_view Caption;   // the connection manager's service list
  std::string_view Word;      // the command line's name of the service
  std::string_view IconName;  // the name of the service's image
  ServiceCapabilities Capabilities;
};

inline constexpr int kServiceCount = 5;

// Every service, in code order (the index of an entry is its code).
std::span<const ServiceDescriptor> Services();

// The service of `code`, or nullptr for TServiceCode::None.
const ServiceDescriptor* FindService(TServiceCode code);
// The service whose command-line word is `word`, or nullptr.
const ServiceDescriptor* FindServiceByWord(std::string_view word);

// A stored or index value as a service code: TServiceCode::None outside the table.
TServiceCode ServiceCodeOf(std::int64_t value);

// The command line's word for `code`; "unknown" for a code without a service.
std::string_view ServiceWord(TServiceCode code);

}  // namespace vandrel
