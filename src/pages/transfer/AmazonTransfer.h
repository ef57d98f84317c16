#pragma once
// The S3 transfer module: the shared ServiceTransfer over an S3Service of its own (never the
// page's browsing client). Each bucket's requests are signed for its region as the process has
// learnt it (see S3Service).

#include <memory>

#include "pages/transfer/ServiceTransfer.h"
#include "storage/HttpTransport.h"

namespace vandrel {

class S3Service;

class TdmAmazon : public ServiceTransfer {
 public:
  // Without a transport, the real one (curl) is used; tests pass a scripted one.
  explicit TdmAmazon(std::unique_ptr<HttpTransport> transport = nullptr);

  S3Service& Amazon();
};

}  // namespace vandrel
