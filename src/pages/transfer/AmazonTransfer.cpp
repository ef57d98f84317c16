#include "pages/transfer/AmazonTransfer.h"

#include <filesystem>
#include <system_error>

#include "pages/transfer/DownloadTarget.h"
#include "pages/transfer/TransferPaths.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/s3/AWSS3DataStorage.h"

namespace vandrel {
namespace fs = std::filesystem;

TdmAmazon::TdmAmazon(std::unique_ptr<HttpTransport> transport)
    : transport_(std::make_unique<TElHTTPSClient>(std::move(transport))),
      amazon_(std::make_unique<TElAWSS3DataStorage>()) {
  amazon_->HTTPClient = transport_.get();
  amazon_->AuthType = TSBAWSS3AuthType::awsaAccessKey;
  amazon_->OnProgress = [this](TElCustomDataStorage&, TSBDataStorageOperation, int64_t total, int64_t current,
                               bool& cancel) {
    if (OnProgress) OnProgress(total, current, cancel);
  };
}

TdmAmazon::~TdmAmazon() = default;

void TdmAmazon::Initialize(const TransferSettings& settings) {
  amazon_->KeyID = settings.User;
  amazon_->AccessKey = settings.Password;
}

void TdmAmazon::SetBucketRegion(const std::string& bucket, const std::string& regionId) {
  if (bucket.empty() || regionId.empty()) return;
  std::lock_guard guard(regionsLock_);
  regions_[bucket] = regionId;
}

std::string TdmAmazon::BucketRegion(const std::string& bucket) const {
  std::lock_guard guard(regionsLock_);
  auto found = regions_.find(bucket);
  return found == regions_.end() ? std::string() : found->second;
}

void TdmAmazon::UseBucket(const std::string& bucket) {
  std::string region = BucketRegion(bucket);
  if (region.empty()) {
    try {
      region = amazon_->DiscoverBucketRegion(bucket);
    } catch (const EElAWSS3DataStorageError&) {
      // The service named no region (a missing bucket, or credentials that may write but not
      // list): the transfer itself reports what is wrong.
      return;
    }
    SetBucketRegion(bucket, region);
  }
  if (region != amazon_->RegionID()) amazon_->SwitchRegion(region);
}

void TdmAmazon::Upload(const TQueueItem& item, int64_t limitBytesPerSecond) {
  transport_->OutgoingSpeedLimit = limitBytesPerSecond > 0 ? limitBytesPerSecond : 0;
  const std::string key = RemoteKeyForUpload(item.SourcePath, item.DestinationPath, item.StartPath);

  if (IsFolderSource(item.SourcePath)) {
    UseBucket(item.Container);
    MemoryStream empty;
    amazon_->WriteObject(item.Container, key, {}, empty);
    return;
  }

  RequireUploadSourceFile(item.SourcePath);
  FileStream source(fs::path(item.SourcePath), FileStream::Mode::OpenRead);
  UseBucket(item.Container);
  amazon_->WriteObject(item.Container, key, {}, source);
}

void TdmAmazon::Download(const TQueueItem& item) {
  // Checked before anything is asked of the service or written locally.
  const fs::path target = LocalPathForDownload(fs::path(item.DestinationPath), item.SourcePath, item.StartPath);
  if (!item.SourcePath.empty() && item.SourcePath.back() == '/') {
    // A folder marker holds nothing to fetch.
    fs::create_directories(target);
    return;
  }

  UseBucket(item.Container);
  fs::create_directories(target.parent_path());
  DownloadTarget download(target);
  TElAWSS3ObjectReadParams read;
  amazon_->ReadObject(item.Container, item.SourcePath, download.Content(), read);
  // What arrived must be what the answers said: the read's stated length, the object's size (from
  // the client's information request just before the read, else from the listing the item came
  // from; the former is newer should the object have been replaced since) and, where the ETag is
  // the content's MD5, that digest.
  DownloadTarget::Expected expected;
  expected.AnswerLength = read.ContentLength;
  expected.Size = read.ObjectSize >= 0 ? read.ObjectSize : item.Size;
  expected.MD5 = ContentMD5FromETag(read);
  download.Commit(expected);
}

void TdmAmazon::Close() {}

void TdmAmazon::Abort() { transport_->Abort(); }

}  // namespace vandrel
