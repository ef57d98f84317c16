#pragma once
// The transfer module of Azure Blob Storage: the shared ServiceTransfer over an AzureBlobService
// of its own (separate from the page's), used by one worker. How an upload keeps its name whole
// and how a download is checked against the stored length: AzureBlobService.h.

#include <memory>

#include "pages/transfer/ServiceTransfer.h"
#include "storage/azure/AzureBlobService.h"

namespace vandrel {

class TdmWinAzure : public ServiceTransfer {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit TdmWinAzure(std::unique_ptr<HttpTransport> transport = nullptr)
      : ServiceTransfer(std::make_unique<AzureBlobService>(std::move(transport))) {}

  AzureBlobService& Azure() { return static_cast<AzureBlobService&>(Service()); }
};

}  // namespace vandrel
