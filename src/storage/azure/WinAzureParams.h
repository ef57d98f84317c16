#pragma once
// Parameter records of the Azure Blob client's raw operations, made per call.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/CustomDataStorageObject.h"
#include "storage/DateCodec.h"

namespace vandrel {

class TElWinAzureBaseParams : public DataStorageRecord {
 public:
  std::string ContainerName;
  std::string BlobName;
  std::vector<std::string> Headers;   // extra header lines "Name: value"
  std::string SharedAccessSignature;  // query text; empty means Shared Key signing
};

class TElWinAzureObjectListParams : public TElWinAzureBaseParams {
 public:
  std::string KeyPrefix;
  std::string Delimiter;
  int MaxKeys = 0;  // 0 or less: no limit
  bool IncludeSnapshots = false;
  bool IncludeMetadata = false;
  bool IncludeUncommittedBlobs = false;
  std::vector<std::string>* Prefixes = nullptr;  // receives the folder names (not owned)
  std::string Marker;    // in: where a single page starts; out: where the next one would
  bool ListAll = false;  // follow the markers to the end
  // Also list the blobs of uploads not yet complete (below kWinAzurePartialUploadPrefix).
  bool IncludePartialUploads = false;
};

class TElWinAzureObjectWriteParams : public TElWinAzureBaseParams {
 public:
  std::string ContentType;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentMD5;
  std::vector<std::string> Metadata;  // "name=value"
  std::int64_t BlobLength = -1;       // page-blob length to declare; -1 = none
  std::string LeaseID;
};

enum class TElWinAzureReadCondition { None, IfModifiedSince, IfUnmodifiedSince, IfMatch, IfNoneMatch };

class TElWinAzureObjectReadParams : public TElWinAzureBaseParams {
 public:
  TElWinAzureReadCondition Condition = TElWinAzureReadCondition::None;
  TimePoint ConditionDate{};
  std::string ConditionETag;

  // Filled from the answer.
  std::string ContentType;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentMD5;
  std::string ETag;
  std::vector<std::string> Metadata;  // "name=value"
};

}  // namespace vandrel
