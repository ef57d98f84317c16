#pragma once
// The OneDrive transfer module: the shared ServiceTransfer over a OneDrive service of its own
// (never the page's browsing client). Its refresh token is the connection's, read for each batch;
// every renewal, with the refresh token the service rotates, reaches the batch's sink. How an
// upload keeps the old content until the new one is whole: OneDriveDataStorage.h.

#include <memory>

#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/ServiceTransfer.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TdmOneDrive : public ServiceTransfer {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit TdmOneDrive(std::unique_ptr<HttpTransport> transport = nullptr)
      : ServiceTransfer(MakeCloudService(TServiceCode::OneDrive, std::move(transport))) {}
};

}  // namespace vandrel
