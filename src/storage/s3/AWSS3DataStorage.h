#pragma once
// The storage client for S3: buckets, listings, object information, reads, writes (single
// request or multipart) and deletes over one TElHTTPSClient, signed with AWS signature version 2
// or 4.
//
//   TElAWSS3DataStorage s3;
//   s3.HTTPClient = &transport;
//   s3.KeyID = id; s3.AccessKey = secret;
//   s3.SetRegion(TSBAWSS3Region::awsrEUFrankfurt);
//   s3.WriteObject("bucket", "folder/file.bin", {}, source);
//
// Region discovery: a request signed for another region than the bucket's fails with
// EElAWSS3DataStorageError 129029 whose Region() names the bucket's region (from the error
// document or the x-amz-bucket-region header); DiscoverBucketRegion does this for a bucket.
//
// Every request goes through RequestPipeline, signed afresh per attempt: a lost connection, 429,
// 500, 502, 503, 504 and the service's SlowDown, InternalError and RequestTimeout are sent again
// (bodies and download targets rewound), except the start of a multipart upload, which could
// leave a second upload behind. Other failures raise at once.
//
// Not thread-safe: one operation at a time per instance.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/CustomDataStorage.h"
#include "storage/Digest.h"
#include "storage/HTTPSClient.h"
#include "storage/Stream.h"
#include "storage/s3/AWSS3Errors.h"
#include "storage/s3/AWSS3Objects.h"
#include "storage/s3/S3Addressing.h"

namespace vandrel {

enum class TSBAWSS3Protocol { awspREST, awspSOAP };
enum class TSBAWSS3AuthType { awsaAccessKey, awsaCertificate };

// Option flags of TElAWSS3DataStorage::Options.
enum TSBAWSS3Option : unsigned {
  awsoptDetailedList = 1u << 0,         // listed objects are built by AcquireObject
  awsoptUseHeadRequests = 1u << 1,      // object information by HEAD (else a ranged GET)
  awsoptLiberalBucketNaming = 1u << 2,  // upper-case letters allowed in new bucket names
};

class TElAWSS3DataStorage : public TElCustomDataStorage {
 public:
  // Defaults come from the build configuration [AmazonS3]: the endpoint (Endpoint; "http://"
  // there turns UseSSL off), path-style addressing (PathStyle=1) and the signature version
  // (SignatureVersion, 4 unless 2).
  TElAWSS3DataStorage();
  ~TElAWSS3DataStorage() override;

  // Settings.
  TSBAWSS3Protocol Protocol = TSBAWSS3Protocol::awspREST;
  TSBAWSS3AuthType AuthType = TSBAWSS3AuthType::awsaAccessKey;
  std::string KeyID;
  std::string AccessKey;  // the secret access key
  std::string SecurityToken;
  bool UseSSL = true;
  TElHTTPSClient* HTTPClient = nullptr;  // not owned
  bool UseCRCCheck = false;
  bool UseDelayedPut = true;
  bool UseURLEncoding = true;
  bool UseVersion4Signatures = true;
  DigestAlgorithm Version4SignatureHashAlgorithm = DigestAlgorithm::SHA256;
  std::string SecMetadataID = "kormodefsecinfo";
  std::int64_t MultipartUploadPartSize = 5242880;
  std::int64_t MultipartUploadThreshold = 5368709119;
  // The service's limit of parts per upload; the part size grows to stay within it.
  std::int64_t MultipartMaxPartCount = 10000;
  unsigned Options = awsoptUseHeadRequests;
  TSBAWSS3BucketAccessType BucketAccessType = TSBAWSS3BucketAccessType::awsbatAuto;
  // Called before a version-2 request is signed.
  std::function<void(TElAWSS3DataStorage& sender, TElHTTPSClient& client)> OnBeforeRequestSigning;

  // The endpoint host (host[:port]); setting keeps only the host part of a URL.
  const std::string& BaseURL() const { return baseURL_; }
  void SetBaseURL(std::string_view url);
  const std::string& RegionID() const { return regionID_; }
  void SetRegionID(std::string id) { regionID_ = std::move(id); }
  TSBAWSS3Region Region() const { return region_; }
  // Sets RegionID and BaseURL together (awsrCustom changes neither).
  void SetRegion(TSBAWSS3Region region);
  // Signs for the region id and sends to its host (S3Addressing::RegionHostForID); Region()
  // becomes the id's value, awsrCustom for ids without one.
  void SwitchRegion(const std::string& regionId);

  // The "x-amz-" header lines of the last answer.
  const std::vector<std::string>& AWSHeaders() const { return awsHeaders_; }
  // The body of the last answer the client read itself (listings, error documents).
  std::string LastResponseBody() const;
  // The buckets of the last ListBuckets.
  const std::vector<TElAWSS3DataStorageBucket>& Buckets() const { return buckets_; }

  // Buckets (these report no operation start or finish).
  void ListBuckets(std::vector<std::string>& names);
  bool BucketExists(const std::string& bucket);
  TElAWSS3DataStorageBucket AcquireBucket(const std::string& bucket);
  // Creates the bucket in the region `location` (a region id; empty: RegionID): the request goes
  // to that region's host, signed for it, and names it as the bucket's location, except
  // us-east-1, which the service takes without one. The client's own region stays as it was.
  TElAWSS3DataStorageBucket CreateBucket(const std::string& bucket, const std::string& location = {},
                                         const std::string& acl = {});
  void DeleteBucket(const std::string& bucket);
  // The bucket's region as the service names it: from the x-amz-bucket-region header of the
  // answer, or from the error answer of a request signed for the wrong region; the current
  // RegionID when the service names none. Other failures raise as BucketExists does.
  std::string DiscoverBucketRegion(const std::string& bucket);

  // Objects.
  void List(const std::string& bucket, TElDataStorageObjectList& objects,
            const std::vector<std::string>& headers = {}, std::vector<std::string>* prefixes = nullptr,
            int maximum = 0, const std::string& delimiter = {}, const std::string& prefix = {});
  // Object information; failures give an object with Size -1 and no time.
  std::unique_ptr<TElAWSS3DataStorageObject> AcquireObject(const std::string& bucket, const std::string& key);
  // Object information; a failure raises what the service answered (404: no such object).
  std::unique_ptr<TElAWSS3DataStorageObject> AcquireObjectOrThrow(const std::string& bucket, const std::string& key);
  bool ObjectExists(const std::string& bucket, const std::string& key);
  // Copies `source` (an object as AcquireObjectOrThrow read it) over `key` of its bucket on the
  // service, with its content type and metadata; the service refuses the copy when the source's
  // ETag has changed since. From `partsFrom` bytes on the copy is a multipart upload of ranges of
  // about `partSize` bytes copied on the service, reported part by part; a part that fails or is
  // stopped aborts it, so the name keeps what it had. Returns the ETag the service gave the copy.
  std::string CopyObjectOver(const TElAWSS3DataStorageObject& source, const std::string& key, std::int64_t partsFrom,
                             std::int64_t partSize, const TSBDataStorageProgressFunc& progress);
  void ReadObject(const std::string& bucket, const std::string& key, Stream& target);
  // As above; `received` also tells what the answers said of the object (its out fields).
  void ReadObject(const std::string& bucket, const std::string& key, Stream& target,
                  TElAWSS3ObjectReadParams& received);
  // Bytes [offset, offset + length) of the object (length -1: to the end).
  void ReadBlock(const std::string& bucket, const std::string& key, Stream& target, std::int64_t offset,
                 std::int64_t length);
  // Uploads `source` from its position; `metadata` holds "name=value" user metadata. Returns the ETag.
  std::string WriteObject(const std::string& bucket, const std::string& key,
                          const std::vector<std::string>& metadata, Stream& source);
  void DeleteObject(const std::string& bucket, const std::string& key);

  // Virtual operations of the base.
  bool DSIsFeatureSupported(int feature) override;
  void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata, const TSBDataStorageProgressFunc& progress,
                        DataStorageRecord* params) override;
  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                      std::int64_t offset, std::int64_t length) override;
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override;
  // One GET; its answer's own metadata decides before the first byte is written.
  void DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                  const TSBDataStorageProgressFunc& progress) override;
  void DSRawCopyObject(DataStorageRecord* source, DataStorageRecord* destination) override;
  bool DSGetSecMetadata(DataStorageRecord* params, ByteArray& metadata) override;
  void DSSetSecMetadata(DataStorageRecord* params, const ByteArray& metadata) override;
  std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params) override;
  void DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object, DataStorageRecord* params) override;
  void DSList(DataStorageRecord* params, TElDataStorageObjectList& target) override;

 private:
  struct Request;
  class Exchange;
  class MultipartSession;

  // Prepares, sends and finalises one request; returns the status.
  int Send(Request& request);
  [[noreturn]] void RaiseServerError(int status);
  // The ETag of a copy's (or a copied part's) answer; a failure the answer reports raises.
  std::string CopyResultETag(int status);
  void ParseObjectInfo(TElAWSS3DataStorageObject& object, bool ranged);
  void GetObjectInfo(TElAWSS3DataStorageObject& object);
  // DSRawReadBlock; with `refuseProtected` an answer carrying security metadata fails before any
  // of its bytes reach `target`.
  void ReadRange(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                 std::int64_t offset, std::int64_t length, bool refuseProtected);
  int SendBucketProbe(const std::string& bucket);
  void WriteSingle(Stream& source, std::int64_t size, TElAWSS3ObjectWriteParams& params,
                   const std::vector<std::string>& headers, const TSBDataStorageProgressFunc& progress);
  void WriteMultipart(Stream& source, TElAWSS3ObjectWriteParams& params, const std::vector<std::string>& headers,
                      const TSBDataStorageProgressFunc& progress);
  std::string ObjectPath(const std::string& key) const;

  std::string baseURL_;
  std::string regionID_ = "us-east-1";
  TSBAWSS3Region region_ = TSBAWSS3Region::awsrDefault;
  std::vector<std::string> awsHeaders_;
  std::vector<TElAWSS3DataStorageBucket> buckets_;
  MemoryStream buffer_;  // answers the client reads itself
};

}  // namespace vandrel
