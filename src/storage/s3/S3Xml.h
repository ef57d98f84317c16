#pragma once
// The S3 answer documents the client reads. Wrong root elements and text that is not XML raise
// EElAWSS3Error 129035 "Unexpected message"; error documents are read leniently (an answer that
// is not an S3 error document gives empty fields).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/DateCodec.h"
#include "storage/s3/AWSS3Errors.h"

namespace vandrel {

struct S3ListedObject {
  std::string key;
  TimePoint lastModified{};  // the epoch when absent or unreadable
  std::string etag;
  std::int64_t size = -1;    // -1 when absent or not a number
  std::string storageClass;
  std::string ownerID;
  std::string ownerDisplayName;
};

// One page of ListObjects (version 1).
struct S3ListPage {
  std::vector<S3ListedObject> objects;
  std::vector<std::string> prefixes;  // non-empty CommonPrefixes/Prefix values
  bool isTruncated = false;
  std::string nextMarker;             // empty when the page has no NextMarker
};

struct S3BucketEntry {
  std::string name;
  TimePoint creationDate{};
};

struct S3BucketListing {
  std::string ownerID;
  std::string ownerDisplayName;
  std::vector<S3BucketEntry> buckets;
};

namespace S3Xml {
S3ListPage ParseListBucketResult(std::string_view xml);
S3BucketListing ParseListAllMyBucketsResult(std::string_view xml);
// The UploadId of InitiateMultipartUploadResult; 129035 when missing.
std::string ParseInitiateMultipartUploadResult(std::string_view xml);
// Code, Message, Region and Endpoint of an <Error> document; body is set to `xml`.
S3ServiceError ParseErrorDocument(std::string_view xml);
// The body of CompleteMultipartUpload for the given part ETags (part numbers from 1).
std::string CompleteMultipartUploadBody(const std::vector<std::string>& etags);
}  // namespace S3Xml

}  // namespace vandrel
