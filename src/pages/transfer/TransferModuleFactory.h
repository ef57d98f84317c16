#pragma once
// The transfer module of a service, by its stored service code, so that callers never name
// another service's module.

#include <memory>

#include "pages/transfer/TransferModule.h"

namespace vandrel {

// A new module for the service code (3 Azure Blob Storage, 4 Amazon S3, ...); null when the
// service has no transfer module here.
std::unique_ptr<TransferModule> CreateTransferModule(int service);

}  // namespace vandrel
