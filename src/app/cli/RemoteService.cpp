/*
 * Puts RemoteService on top of the Azure and S3 storage clients. Each service object owns an HTTPS
 * transport and a client; the constructor points the client at that transport. S3Service also
 * tracks bucket regions: its bucket operations, apart from creating and listing buckets, first
 * call UseBucket. UseBucket remembers the last bucket used and moves the client to that bucket's
 * region. The Lister and Sizer that S3Service hands out capture this, so the service must outlive
 * them. Both listings return names relative to the listed prefix. MakeRemoteService picks an
 * implementation from the service code.
 */
#include "app/cli/RemoteService.h"

#include <stdexcept>

#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureDataStorage.h"
#include "storage/azure/WinAzureParams.h"
#include "storage/s3/AWSS3DataStorage.h"
#include "store/ServiceDescriptor.h"

namespace vandrel::cli {
namespace {

// The prefix is removed only when the name starts with it; any other name is returned whole. With
// prefix "docs/", "docs/a.txt" gives "a.txt", and the marker "docs/" gives "".
std::string relativeTo(const std::string& name, const std::string& prefix) {
  return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

class S3Service : public RemoteService {
 public:
  explicit S3Service(const TransferSettings& credentials) {
    // transport_ is declared before s3_, so it is built before the client and destroyed after it;
    // the client keeps only a pointer to it.
    s3_.HTTPClient = &transport_;
    s3_.AuthType = TSBAWSS3AuthType::awsaAccessKey;
    s3_.KeyID = credentials.Credentials.User;
    s3_.AccessKey = credentials.Credentials.Secret;
  }

  std::vector<std::string> ListContainers() override {
    std::vector<std::string> names;
    s3_.ListBuckets(names);
    return names;
  }

  FolderListing ListFolder(const std::string& bucket, const std::string& prefix) override {
    UseBucket(bucket);
    TElDataStorageObjectList objects;
    std::vector<std::string> prefixes;
    // The "/" delimiter keeps the listing one level deep: keys that have another slash below the
    // prefix come back in prefixes rather than as objects.
    s3_.List(bucket, objects, {}, &prefixes, 0, "/", prefix);
    FolderListing listing;
    for (const auto& p : prefixes) listing.Folders.push_back(relativeTo(p, prefix));
    for (std::size_t i = 0; i < objects.Count(); ++i) {
      const auto* object = static_cast<const TElAWSS3DataStorageObject*>(objects.Item(i));
      std::string name = relativeTo(object->ObjectID, prefix);
      // An empty relative name is the folder's own marker, whose key equals the prefix.
      if (name.empty()) continue;
      listing.Files.push_back({name, object->Size, object->LastModified});
    }
    return listing;
  }

  RemoteLister Lister() override {
    // UseBucket runs before every listing, so a bucket in another region is reached in that
    // region.
    return [this, list = S3ObjectLister(s3_)](const std::string& bucket, const std::string& prefix) {
      UseBucket(bucket);
      return list(bucket, prefix);
    };
  }
  RemoteSizer Sizer() override {
    return [this, size = S3ObjectSizer(s3_)](const std::string& bucket, const std::string& key) {
      UseBucket(bucket);
      return size(bucket, key);
    };
  }

  void DeleteObject(const std::string& bucket, const std::string& key) override {
    UseBucket(bucket);
    s3_.DeleteObject(bucket, key);
  }
  void WriteEmptyObject(const std::string& bucket, const std::string& key) override {
    UseBucket(bucket);
    MemoryStream empty;
    // An empty stream writes a zero-byte object; a key ending in "/" makes it a folder marker.
    s3_.WriteObject(bucket, key, {}, empty);
  }
  void CreateContainer(const std::string& name, const std::string& region) override {
    // No UseBucket here: the bucket does not exist yet, and region decides where it is made.
    s3_.CreateBucket(name, region);
  }
  void DeleteContainer(const std::string& name) override {
    UseBucket(name);
    s3_.DeleteBucket(name);
  }

 private:
  // Requests to a bucket are signed for the bucket's own region.
  void UseBucket(const std::string& bucket) {
    // Only a change of bucket leads to a lookup. regionOf_ is set before the lookup, so a failed
    // lookup is not repeated on later requests to the same bucket.
    if (bucket == regionOf_) return;
    regionOf_ = bucket;
    std::string region;
    try {
      region = s3_.DiscoverBucketRegion(bucket);
    } catch (const EStormcaskError&) {
      return;  // the request itself reports what is wrong
    }
    // With no answer or the same region, the client stays where it is. After a switch, the client
    // keeps the new region for later buckets until one of them needs another.
    if (region.empty() || region == s3_.RegionID()) return;
    s3_.SwitchRegion(region);
  }

  TElHTTPSClient transport_;
  TElAWSS3DataStorage s3_;
  std::string regionOf_;
};

class AzureService : public RemoteService {
 public:
  explicit AzureService(const TransferSettings& credentials) {
    azure_.HTTPClient = &transport_;
    azure_.AccountName = credentials.Credentials.User;
    azure_.AccountKey = credentials.Credentials.Secret;
    azure_.DevMode = credentials.Credentials.DevStorage;
  }

  std::vector<std::string> ListContainers() override {
    std::vector<std::string> names;
    azure_.ListContainers(names);
    return names;
  }

  FolderListing ListFolder(const std::string& container, const std::string& prefix) override {
    TElWinAzureObjectListParams params;
    params.ContainerName = container;
    params.KeyPrefix = prefix;
    params.Delimiter.assign(1, '/');  // (assigning a literal trips a false -Wrestrict in GCC 12)
    params.IncludeMetadata = true;  // for the stored content length
    params.ListAll = true;
    std::vector<std::string> prefixes;
    params.Prefixes = &prefixes;
    TElDataStorageObjectList blobs;
    azure_.DSList(&params, blobs);

    FolderListing listing;
    for (const auto& p : prefixes) listing.Folders.push_back(relativeTo(p, prefix));
    for (std::size_t i = 0; i < blobs.Count(); ++i) {
      const auto* blob = static_cast<const TElWinAzureDataStorageObject*>(blobs.Item(i));
      std::string name = relativeTo(blob->ObjectID, prefix);
      if (name.empty()) continue;
      // When the stored-length metadata gives a negative value, the blob's own Size is used
      // instead.
      int64_t size = AzureStoredLength(*blob, azure_.ContentLengthMetadataID);
      listing.Files.push_back({name, size >= 0 ? size : blob->Size, blob->LastModified});
    }
    return listing;
  }

  RemoteLister Lister() override { return AzureBlobLister(azure_); }
  RemoteSizer Sizer() override { return AzureBlobSizer(azure_); }

  void DeleteObject(const std::string& container, const std::string& blob) override {
    azure_.DeleteObject(container, blob);
  }
  void WriteEmptyObject(const std::string& container, const std::string& blob) override {
    MemoryStream empty;
    azure_.WriteObject(container, blob, empty);
  }
  // Azure has no region choice, so the region argument is ignored.
  void CreateContainer(const std::string& name, const std::string&) override { azure_.CreateContainer(name); }
  void DeleteContainer(const std::string& name) override {
    // The service deletes a container with every blob in it; only an empty one may go, as on S3.
    // Two entries are enough: at most one is the folder of unfinished uploads, which the listing
    // leaves out and which may go with the container.
    TElDataStorageObjectList blobs;
    std::vector<std::string> folders;
    azure_.List(name, blobs, {}, &folders, 2, "/");
    // The refusal is thrown before DeleteContainer is called, so nothing is removed.
    if (blobs.Count() > 0 || !folders.empty())
      throw std::runtime_error("container \"" + name + "\" is not empty; remove its blobs first");
    azure_.DeleteContainer(name);
  }

 private:
  TElHTTPSClient transport_;
  TElWinAzureDataStorage azure_;
};

}  // namespace

std::unique_ptr<RemoteService> MakeRemoteService(int service, const TransferSettings& credentials) {
  // Codes other than Azure and AmazonS3 return null, which callers must check before use.
  switch (ServiceCodeOf(service)) {
    case TServiceCode::Azure:
      return std::make_unique<AzureService>(credentials);
    case TServiceCode::AmazonS3:
      return std::make_unique<S3Service>(credentials);
    default:
      return nullptr;
  }
}

}  // namespace vandrel::cli
