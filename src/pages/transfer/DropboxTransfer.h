#pragma once
// The Dropbox transfer module: the shared ServiceTransfer over a Dropbox service of its own (never
// the page's browsing client). Its tokens are the connection's, read for each batch; a token it
// renews is written back to the store through the batch's sink.

#include <memory>

#include "pages/transfer/ServiceFactory.h"
#include "pages/transfer/ServiceTransfer.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class TdmDropbox : public ServiceTransfer {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit TdmDropbox(std::unique_ptr<HttpTransport> transport = nullptr)
      : ServiceTransfer(MakeCloudService(TServiceCode::Dropbox, std::move(transport))) {}
};

}  // namespace vandrel
