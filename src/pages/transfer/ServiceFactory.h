#pragma once
// The CloudService of a service code: the one place that names every service's implementation,
// so that pages, transfer modules and the command line never include another service's client.

#include <memory>

#include "storage/CloudService.h"
#include "storage/HttpTransport.h"

namespace vandrel {

// A new service over its own client and transport (the real one unless a test passes another);
// null for a code without an implementation here.
std::unique_ptr<CloudService> MakeCloudService(TServiceCode service, std::unique_ptr<HttpTransport> transport = nullptr);

}  // namespace vandrel
