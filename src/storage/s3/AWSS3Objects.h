#pragma once
// The S3 client's records: one remote object, one bucket, and the parameter records of its
// operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/ByteArray.h"
#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

class TElAWSS3DataStorageObject : public TElCustomDataStorageObject {
 public:
  using TElCustomDataStorageObject::TElCustomDataStorageObject;

  // Accepts only another S3 object (else EElAWSS3DataStorageError 129030 "Bad parameters").
  void Assign(const TElCustomDataStorageObject& source) override;
  std::unique_ptr<TElCustomDataStorageObject> Clone() const override;

  std::string BucketName;
  std::string Key;
  TimePoint LastModified{};  // UTC; the epoch when unknown
  std::string ETag;
  std::int64_t Size = -1;    // -1 when unknown
  std::string StorageClass;
  std::string OwnerID;
  std::string OwnerDisplayName;
  std::string ContentType;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::vector<std::string> UserMetadata;  // "name=value"
  ByteArray SecurityMetadata;
};

struct TElAWSS3DataStorageBucket {
  std::string Name;
  TimePoint CreationDate{};
};

class TElAWSS3BaseParams : public DataStorageRecord {
 public:
  std::string Bucket;
  std::string Key;
  std::vector<std::string> ExtraHeaders;  // "Name: value"
};

class TElAWSS3ObjectListParams : public TElAWSS3BaseParams {
 public:
  std::string Prefix;
  std::string Delimiter;
  int MaxKeys = 0;                              // 0: all
  std::vector<std::string>* Prefixes = nullptr;  // receives the sub-folder prefixes (not owned)
  std::string Marker;
  bool ListAll = false;                          // set when built by List
  // Called after each page of the answer was added to the target list and to Prefixes.
  std::function<void()> OnPage;
};

class TElAWSS3ObjectWriteParams : public TElAWSS3BaseParams {
 public:
  std::string ContentType;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string StorageClass;
  std::string ACL;                         // "x-amz-acl" value, empty: none
  std::vector<std::string> UserMetadata;   // "name=value"
  std::string ETag;                        // out: the written object's ETag
};

class TElAWSS3ObjectReadParams : public TElAWSS3BaseParams {
 public:
  enum Condition { None = 0, IfModifiedSince = 1, IfUnmodifiedSince = 2, IfMatch = 3, IfNoneMatch = 4 };
  int ConditionKind = None;
  TimePoint ConditionDate{};
  std::string ConditionETag;
  // out
  std::string ContentType;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ETag;
  std::vector<std::string> UserMetadata;
  std::int64_t ContentLength = -1;    // the length the read's answer stated; -1 when it stated none
  // The size an object information request gave (a read is one GET and asks none); -1 unknown.
  std::int64_t ObjectSize = -1;
  std::string ServerSideEncryption;   // "x-amz-server-side-encryption" of the answer
  bool CustomerKeyEncryption = false; // encrypted with a key of the customer's (SSE-C)
};

// The lower-case hex MD5 of an object's content as its ETag tells it, or "" when the ETag is no
// MD5: a multipart ETag ("...-N"), or an object encrypted with a KMS or customer key.
std::string ContentMD5FromETag(const TElAWSS3ObjectReadParams& read);
// The lower-case hex MD5 an ETag is ("" for any other form: a multipart ETag, no ETag).
std::string MD5FromETag(std::string_view etag);

// Server-side copy: Bucket/Key name the destination, SourceBucket/SourceKey the source.
class TElAWSS3ObjectCopyParams : public TElAWSS3ObjectWriteParams {
 public:
  std::string SourceBucket;
  std::string SourceKey;
  bool ReplaceMetadata = false;  // metadata directive REPLACE (with this record's metadata), else COPY
  // Copy-source conditions, each sent when not empty / not the epoch.
  std::string IfMatch;
  std::string IfNoneMatch;
  TimePoint IfModifiedSince{};
  TimePoint IfUnmodifiedSince{};
};

}  // namespace vandrel
