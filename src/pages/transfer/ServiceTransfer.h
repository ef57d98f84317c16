#pragma once
// The transfer module every service shares: one queue item at a time through the service's
// CloudService, which the module owns (its own client and transport, never the page's).
//
// Uploads: the item's key comes from its source and start paths; an empty local folder becomes
// the service's folder; a source that is no longer a file fails and says so. Downloads: a remote
// name that would leave the chosen folder is refused before anything is asked or written; the
// content goes through a DownloadTarget and replaces the local file only when it is whole and
// what the service said it is.

#include <memory>

#include "pages/transfer/TransferModule.h"
#include "storage/CloudService.h"

namespace vandrel {

class ServiceTransfer : public TransferModule {
 public:
  explicit ServiceTransfer(std::unique_ptr<CloudService> service);
  ~ServiceTransfer() override;
  ServiceTransfer(const ServiceTransfer&) = delete;
  ServiceTransfer& operator=(const ServiceTransfer&) = delete;

  void Initialize(const TransferSettings& settings) override;
  void Upload(const TQueueItem& item, int64_t limitBytesPerSecond) override;
  void Download(const TQueueItem& item) override;
  void Close() override;
  void Abort() override;

  CloudService& Service() { return *service_; }

 private:
  TransferProgressFunc Progress();

  std::unique_ptr<CloudService> service_;
};

}  // namespace vandrel
