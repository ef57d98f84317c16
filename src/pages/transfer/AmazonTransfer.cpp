#include "pages/transfer/AmazonTransfer.h"

#include <filesystem>
#include <system_error>

#include "pages/transfer/DownloadTarget.h"
#include "pages/transfer/TransferPaths.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "storage/s3/S3Addressing.h"
#include "store/BuildConfig.h"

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

void TdmAmazon::ApplyRegion(const std::string& regionId) {
  if (regionId == amazon_->RegionID()) return;
  if (auto region = S3Addressing::RegionFromID(regionId)) {
    amazon_->SetRegion(*region);
    return;
  }
  // A region newer than the client's table: same host pattern, its own id.
  std::string host = S3Addressing::EndpointOverride();
  if (!host.empty()) {
    host = S3Addressing::HostOnly(host);
  } else {
    host = BuildConfig::Value("AmazonS3", "RegionHost", "s3.{region}.amazonaws.com");
    if (auto at = host.find("{region}"); at != std::string::npos) host.replace(at, 8, regionId);
  }
  amazon_->SetRegionID(regionId);
  amazon_->SetBaseURL(host);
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
  ApplyRegion(region);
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

  std::error_code ec;
  if (!fs::is_regular_file(fs::path(item.SourcePath), ec)) return;  // gone since it was queued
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
  {
    FileStream file(download.TempPath(), FileStream::Mode::Create);
    amazon_->ReadObject(item.Container, item.SourcePath, file);
  }
  // The whole-object GET is the last answer on this client and names the object's length: no
  // separate information request is needed (it would be one more round trip per file, a third of
  // the cost of a small one). Without a stated length (-1) the size is not checked.
  download.Commit(transport_->ContentLength());
}

void TdmAmazon::Close() {}

void TdmAmazon::Abort() { transport_->Abort(); }

}  // namespace vandrel
