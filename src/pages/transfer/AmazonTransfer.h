#pragma once
// The S3 transfer module: uploads and downloads of one page's queue through a client and a
// transport of its own (never the page's browsing client).
//
// Requests are signed in each bucket's own region. The region of a bucket is learnt the first
// time a batch touches it (the service names it in the error answer of a request signed for
// another region, or in its bucket-region header) and kept for the module's life; the page may
// hand over the regions it already knows with SetBucketRegion.
//
// Used by one worker thread at a time; SetBucketRegion and Abort may be called from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pages/transfer/TransferModule.h"

namespace vandrel {

class HttpTransport;
class TElHTTPSClient;
class TElAWSS3DataStorage;

class TdmAmazon : public TransferModule {
 public:
  // Without a transport, the real one (curl) is used; tests pass a scripted one.
  explicit TdmAmazon(std::unique_ptr<HttpTransport> transport = nullptr);
  ~TdmAmazon() override;
  TdmAmazon(const TdmAmazon&) = delete;
  TdmAmazon& operator=(const TdmAmazon&) = delete;

  // Key id and secret of the batch (User and Password of the settings).
  void Initialize(const TransferSettings& settings) override;
  // A source ending with a separator writes a folder marker; a source file that no longer
  // exists is skipped without error. limitBytesPerSecond applies to this upload (0 = none).
  void Upload(const TQueueItem& item, int64_t limitBytesPerSecond) override;
  // Writes to a temporary file beside the target and moves it into place only when the whole
  // object arrived (the length the read's answer states and the object's size) and, where its
  // ETag is the MD5 of its content, has that digest; keys that would leave
  // item.DestinationPath fail with UnsafeRemotePath; a folder marker (key ending with "/")
  // becomes a local folder without asking the service.
  void Download(const TQueueItem& item) override;
  void Close() override;

  // Records the region id ("eu-central-1") of a bucket; later requests to it are signed for it.
  void SetBucketRegion(const std::string& bucket, const std::string& regionId);
  // The region recorded for a bucket, empty when it is not known yet.
  std::string BucketRegion(const std::string& bucket) const;

  // Stops the request in progress, if any (from any thread); it fails with the client's
  // interruption error.
  void Abort() override;

  TElAWSS3DataStorage& Amazon() { return *amazon_; }
  TElHTTPSClient& Transport() { return *transport_; }

 private:
  // Signs for the bucket's region, learning it first when it is not known.
  void UseBucket(const std::string& bucket);

  std::unique_ptr<TElHTTPSClient> transport_;
  std::unique_ptr<TElAWSS3DataStorage> amazon_;
  mutable std::mutex regionsLock_;
  std::map<std::string, std::string> regions_;
};

}  // namespace vandrel
