/*
 * Carries out a storage service's container, browsing, change and content operations on S3 through
 * one TElAWSS3DataStorage client. Each bucket operation first points the client's signing at the
 * bucket's region. A process-wide cache keyed by endpoint and bucket supplies that region, or a
 * discovery request made from the home region fills it. InBucket then runs the request; when a
 * refusal names another region, it records that region and runs the request once more. Transfer
 * progress reaches the caller's callback only while a ProgressForward lives.
 */
#include "storage/s3/S3Service.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "storage/HTTPSClient.h"
#include "storage/StorageLog.h"
#include "store/TextUtil.h"
#include "storage/Stream.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

// The regions of buckets learnt in this process, by endpoint and bucket.
class BucketRegions {
 public:
  // Returns an empty string for an unknown pair; callers treat empty as not yet learnt.
  std::string Find(const std::string& endpoint, const std::string& bucket) const {
    std::lock_guard guard(lock_);
    auto found = regions_.find({endpoint, bucket});
    return found == regions_.end() ? std::string() : found->second;
  }
  void Record(const std::string& endpoint, const std::string& bucket, const std::string& region) {
    std::lock_guard guard(lock_);
    regions_[{endpoint, bucket}] = region;
  }
  void Forget(const std::string& endpoint, const std::string& bucket) {
    std::lock_guard guard(lock_);
    regions_.erase({endpoint, bucket});
  }
  void Clear() {
    std::lock_guard guard(lock_);
    regions_.clear();
  }

 private:
  // Every S3Service in the process shares this through SharedRegions, so each access takes the
  // lock.
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, std::string> regions_;
};

BucketRegions& SharedRegions() {
  // A function-local static is built once on first use, even when threads reach it at the same
  // time.
  static BucketRegions regions;
  return regions;
}

RemoteEntry EntryOf(const TElAWSS3DataStorageObject& object) {
  RemoteEntry entry;
  // An object with no Key falls back to its ObjectID; a trailing "/" marks the key as a folder.
  entry.Key = object.Key.empty() ? object.ObjectID : object.Key;
  entry.IsFolder = !entry.Key.empty() && entry.Key.back() == '/';
  entry.Size = object.Size;
  entry.Modified = object.LastModified;
  return entry;
}

// Hands the client's progress to `progress` while it lives.
class ProgressForward {
 public:
  ProgressForward(TElAWSS3DataStorage& client, const TransferProgressFunc& progress) : client_(client) {
    // The lambda holds a reference to the caller's callback, so it must not outlive it. The
    // destructor clears OnProgress for that reason, and copying is deleted because a copy's
    // destructor would clear it early.
    if (progress)
      client_.OnProgress = [&progress](TElCustomDataStorage&, TSBDataStorageOperation, int64_t total,
                                       int64_t current, bool& cancel) { progress(total, current, cancel); };
  }
  ~ProgressForward() { client_.OnProgress = nullptr; }
  ProgressForward(const ProgressForward&) = delete;
  ProgressForward& operator=(const ProgressForward&) = delete;

 private:
  TElAWSS3DataStorage& client_;
};

}  // namespace

S3Service::S3Service(std::unique_ptr<HttpTransport> transport)
    : transport_(std::make_unique<TElHTTPSClient>(std::move(transport))),
      s3_(std::make_unique<TElAWSS3DataStorage>()) {
  s3_->HTTPClient = transport_.get();
  s3_->AuthType = TSBAWSS3AuthType::awsaAccessKey;
  // endpoint_ is fixed from the client's starting scheme and host and keys every cache entry of
  // this service; homeRegion_ is the region the client had at start.
  endpoint_ = (s3_->UseSSL ? "https://" : "http://") + s3_->BaseURL();
  homeRegion_ = s3_->RegionID();
}

S3Service::~S3Service() = default;

void S3Service::SetCredentials(const ServiceCredentials& credentials) {
  s3_->KeyID = credentials.User;
  s3_->AccessKey = credentials.Secret;
  s3_->AuthType = TSBAWSS3AuthType::awsaAccessKey;
  // Version 4 unless the build configuration asks an S3-compatible server for version 2.
  s3_->UseVersion4Signatures = S3Addressing::ConfiguredSignatureVersion() == 4;
}

void S3Service::Probe() {
  try {
    // A missing-bucket answer counts as success, since the service was reached and answered; any
    // other error propagates.
    s3_->AcquireBucket(kProbeBucket);
  } catch (const EElAWSS3DataStorageError& e) {
    if (e.ErrorCode() != AWSS3ErrorCodes::BucketDoesNotExist) throw;
  }
}

std::string S3Service::BucketRegion(const std::string& bucket) const { return SharedRegions().Find(endpoint_, bucket); }

void S3Service::RecordBucketRegion(const std::string& bucket, const std::string& regionId) {
  // Empty bucket or region values are ignored, so no empty entry is ever stored.
  if (!bucket.empty() && !regionId.empty()) SharedRegions().Record(endpoint_, bucket, regionId);
}

// Clears the entries of every endpoint, not only this service's.
void S3Service::ForgetBucketRegions() { SharedRegions().Clear(); }

void S3Service::SignFor(const std::string& regionId) {
  if (regionId == s3_->RegionID()) return;
  // The home region is restored through SetRegion(awsrDefault) rather than SwitchRegion by id.
  if (regionId == homeRegion_)
    s3_->SetRegion(TSBAWSS3Region::awsrDefault);
  else
    s3_->SwitchRegion(regionId);
}

void S3Service::UseBucket(const std::string& bucket) {
  std::string region = BucketRegion(bucket);
  if (region.empty()) {
    // Asked from where the service started, so a bucket whose region stays unknown is always
    // addressed the same way.
    SignFor(homeRegion_);
    try {
      region = s3_->DiscoverBucketRegion(bucket);
    } catch (const EElAWSS3DataStorageError& e) {
      // Only an interruption propagates. Any other failure leaves the client on the home region
      // with nothing cached, so the next call on this bucket tries discovery again.
      if (e.ErrorCode() == AWSS3ErrorCodes::Interrupted) throw;
      // The service named no region: the request itself reports what is wrong.
      return;
    }
    SharedRegions().Record(endpoint_, bucket, region);
  }
  SignFor(region);
}

template <class Request>
auto S3Service::InBucket(const std::string& bucket, Request&& request, bool repeatable) {
  UseBucket(bucket);
  try {
    return request();
  } catch (const EElAWSS3DataStorageError& e) {
    // A retry happens at most once, and only when the request can be sent again and the refusal
    // names a region other than the current one. The second attempt's error propagates unchanged.
    if (!repeatable || e.Region().empty() || e.Region() == s3_->RegionID()) throw;
    // Recording before the retry lets later calls skip both the discovery and the refused first
    // attempt.
    SharedRegions().Record(endpoint_, bucket, e.Region());
    SignFor(e.Region());
  }
  return request();
}

// --- Containers

std::vector<std::string> S3Service::ListContainers() {
  std::vector<std::string> names;
  s3_->ListBuckets(names);
  return names;
}

void S3Service::CreateContainer(const std::string& name, const std::string& location) {
  const std::string region = location.empty() ? homeRegion_ : location;
  // Recording the region at creation spares the first request on the new bucket a discovery; an
  // empty location creates the bucket in the home region.
  s3_->CreateBucket(name, region);
  SharedRegions().Record(endpoint_, name, region);
}

void S3Service::DeleteContainer(const std::string& name, bool) {
  InBucket(name, [&] { s3_->DeleteBucket(name); });
  // Reached only when the deletion succeeded; a failed deletion keeps the cache entry.
  SharedRegions().Forget(endpoint_, name);
}

// --- Browsing

void S3Service::ListFolder(const std::string& bucket, const std::string& folder, const ListingBatchFunc& batch) {
  InBucket(bucket, [&] { ListFolderPages(bucket, folder, batch); });
}

void S3Service::ListFolderPages(const std::string& bucket, const std::string& folder, const ListingBatchFunc& batch) {
  TElDataStorageObjectList objects;
  std::vector<std::string> prefixes;
  TElAWSS3ObjectListParams params;
  params.Bucket = bucket;
  params.Prefix = folder;
  // A "/" delimiter makes the service gather deeper keys into Prefixes, one per sub-folder, so
  // only the folder's direct files arrive as objects.
  params.Delimiter.assign(1, '/');  // (assigning a literal trips a false -Wrestrict in GCC 12)
  params.Prefixes = &prefixes;
  params.ListAll = true;
  std::size_t objectsDone = 0, prefixesDone = 0;
  // Runs after every page. The two counters remember how far the growing lists were already
  // delivered, so each batch carries only that page's new prefixes and objects.
  params.OnPage = [&] {
    RemoteListing page;
    for (; prefixesDone < prefixes.size(); ++prefixesDone) {
      RemoteEntry& entry = page.Folders.emplace_back();
      entry.Key = prefixes[prefixesDone];
      entry.IsFolder = true;
    }
    for (; objectsDone < objects.Count(); ++objectsDone) {
      RemoteEntry entry = EntryOf(*static_cast<const TElAWSS3DataStorageObject*>(objects.Item(objectsDone)));
      if (entry.Key != folder) page.Files.push_back(std::move(entry));  // the folder's own marker
    }
    if (batch) batch(std::move(page));
  };
  s3_->DSList(&params, objects);
}

std::vector<RemoteEntry> S3Service::ListTree(const std::string& bucket, const std::string& prefix) {
  TElDataStorageObjectList objects;
  InBucket(bucket, [&] {
    // InBucket may run this lambda twice; clearing first keeps a refused first attempt's entries
    // out of the result.
    objects.Clear();
    s3_->List(bucket, objects, {}, nullptr, 0, {}, prefix);
  });
  std::vector<RemoteEntry> entries;
  entries.reserve(objects.Count());
  for (std::size_t i = 0; i < objects.Count(); ++i)
    entries.push_back(EntryOf(*static_cast<const TElAWSS3DataStorageObject*>(objects.Item(i))));
  return entries;
}

int64_t S3Service::SizeOf(const std::string& bucket, const std::string& key) {
  // The information request says no more than -1 when it fails: nothing to learn from.
  UseBucket(bucket);
  return s3_->AcquireObject(bucket, key)->Size;
}

// --- Changes

void S3Service::CreateFolder(const std::string& bucket, const std::string& key) {
  InBucket(bucket, [&] {
    MemoryStream empty;
    // The folder is created as a zero-length object written under the key itself.
    s3_->WriteObject(bucket, key, {}, empty);
  });
}

void S3Service::Delete(const std::string& bucket, const std::string& key) {
  InBucket(bucket, [&] { s3_->DeleteObject(bucket, key); });
}

void S3Service::Rename(const std::string& bucket, const std::string& key, const std::string& newName) {
  RenameFile(bucket, key, newName, false, nullptr);
}

void S3Service::RenameFile(const std::string& bucket, const std::string& key, const std::string& newName,
                           bool replace, const TransferProgressFunc& progress) {
  const std::string target = RenamedKey(key, newName);
  // A rename onto the same key does nothing, so the later delete can never remove the only copy.
  if (target == key) return;
  // The service's largest single copy is 5 GiB.
  const int64_t partsFrom = BuildConfig::Integer("AmazonS3", "CopyInPartsFrom", 5368709120LL);
  // 104857600 bytes is 100 MiB, the default size of each copy part.
  const int64_t partSize = BuildConfig::Integer("AmazonS3", "CopyPartSize", 104857600LL);
  const auto copied = [&progress](TSBDataStorageOperation, int64_t total, int64_t current, bool& cancel) {
    if (progress) progress(total, current, cancel);
  };
  InBucket(bucket, [&] {
    const auto source = s3_->AcquireObjectOrThrow(bucket, key);
    // Without replace, an existing target stops the rename before anything is copied.
    if (!replace && s3_->ObjectExists(bucket, target))
      throw EElDataStorageError(DataStorageMessages::TargetExists, DataStorageErrorCodes::TargetExists);
    const std::string etag = s3_->CopyObjectOver(*source, target, partsFrom, partSize, copied);
    // The name must hold the copy just made, as long as the original; where both ETags are the
    // content's MD5 (a single copy of a plain object) they must be the same.
    const auto copy = s3_->AcquireObjectOrThrow(bucket, target);
    const std::string sourceMD5 = MD5FromETag(source->ETag), copyMD5 = MD5FromETag(etag);
    std::string mismatch;
    // The checks run in order: the copy's size must equal the source's, its listed ETag must equal
    // the one the copy returned, and where both ETags are plain MD5s they must agree. The first
    // difference found becomes the error detail.
    if (copy->Size != source->Size)
      mismatch = "size " + std::to_string(copy->Size) + " of " + std::to_string(source->Size);
    else if (!etag.empty() && TrimWhitespace(copy->ETag) != TrimWhitespace(etag))
      mismatch = "ETag " + copy->ETag + " instead of " + etag;
    else if (!sourceMD5.empty() && !copyMD5.empty() && sourceMD5 != copyMD5)
      mismatch = "MD5 " + copyMD5 + " of " + sourceMD5;
    if (!mismatch.empty()) {
      try {
        // A copy that does not match is removed so the source stays the only version; if removing
        // it fails, the failure is logged and the copy is left.
        s3_->DeleteObject(bucket, target);
      } catch (const std::exception& e) {
        StorageLog()->warn("S3Service.RenameFile > {}/{}: the copy that does not match stays\t{}", bucket, target,
                           e.what());
      }
      throw EElDataStorageError(WithDetail(DataStorageMessages::CopyNotConfirmed, mismatch),
                                DataStorageErrorCodes::CopyNotConfirmed);
    }
    // The source is deleted only after the copy was confirmed; failing any check above leaves the
    // source in place.
    s3_->DeleteObject(bucket, key);
  });
}

RemoteDetails S3Service::Details(const std::string& bucket, const std::string& key) {
  RemoteDetails details;
  details.Key = key;
  details.IsFolder = key.empty() || key.back() == '/';
  std::unique_ptr<TElAWSS3DataStorageObject> object;
  if (details.IsFolder) {
    // A folder is a common prefix; only a marker object has information of its own.
    if (key.empty()) return details;
    UseBucket(bucket);
    object = s3_->AcquireObject(bucket, key);
    // A negative size means no marker object exists, so only the key and the folder flag are
    // returned.
    if (object->Size < 0) return details;
    details.Modified = object->LastModified;
    return details;
  }
  // Files go through InBucket and throw when missing, unlike folders, for which a missing marker
  // is no error.
  object = InBucket(bucket, [&] { return s3_->AcquireObjectOrThrow(bucket, key); });
  details.Size = object->Size;
  details.Modified = object->LastModified;
  details.ContentType = object->ContentType;
  details.ETag = object->ETag;
  // An empty storage class is shown as "STANDARD".
  details.StorageClass = object->StorageClass.empty() ? "STANDARD" : object->StorageClass;
  if (!object->ContentEncoding.empty()) details.Metadata.emplace_back("Content-Encoding", object->ContentEncoding);
  if (!object->ContentDisposition.empty())
    details.Metadata.emplace_back("Content-Disposition", object->ContentDisposition);
  for (auto& entry : MetadataPairs(object->UserMetadata)) details.Metadata.push_back(std::move(entry));
  return details;
}

// --- Content

void S3Service::Write(const std::string& bucket, const std::string& key, Stream& source,
                      const TransferProgressFunc& progress) {
  const ProgressForward forward(*s3_, progress);
  std::optional<int64_t> start;
  try {
    // The start position lets a retry rewind the source. A stream that cannot report its position
    // is sent once, because repeatable is then false.
    start = source.Position();
  } catch (const EStreamError&) {
    // A source read once: its request is never sent again.
  }
  InBucket(
      bucket,
      [&] {
        if (start) source.SetPosition(*start);
        s3_->WriteObject(bucket, key, {}, source);
      },
      start.has_value());
}

ReadAnswer S3Service::Read(const std::string& bucket, const std::string& key, Stream& target,
                           const TransferProgressFunc& progress) {
  const ProgressForward forward(*s3_, progress);
  TElAWSS3ObjectReadParams read;
  // A refusal that names another region comes before any byte reaches the target.
  InBucket(bucket, [&] { s3_->ReadObject(bucket, key, target, read); }, true);
  ReadAnswer answer;
  answer.AnswerLength = read.ContentLength;
  // The answer's own length is no separate word on the object's size: the listed size stays the
  // check of a body cut short behind a length rewritten to match.
  answer.Size = read.ObjectSize;
  // An empty value here means the ETag gave no digest to check the content against.
  answer.MD5 = ContentMD5FromETag(read);
  return answer;
}

void S3Service::SetUploadLimit(int64_t bytesPerSecond) {
  // Zero or a negative value stores 0.
  transport_->OutgoingSpeedLimit = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void S3Service::Abort() { transport_->Abort(); }

}  // namespace vandrel
