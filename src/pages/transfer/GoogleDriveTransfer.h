#pragma once
// The Google Drive transfer module: the shared ServiceTransfer over a Google Drive service of its
// own (never the page's browsing client). Its refresh token is the connection's, read for each
// batch; a renewed access token reaches the batch's sink. How an upload keeps the old content
// until the new one is whole: GoogleDriveDataStorage.h.

#include <memory>

#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/ServiceTransfer.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TdmGoogleDrive : public ServiceTransfer {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit TdmGoogleDrive(std::unique_ptr<HttpTransport> transport = nullptr)
      : ServiceTransfer(MakeCloudService(TServiceCode::GoogleDrive, std::move(transport))) {}
};

}  // namespace vandrel
