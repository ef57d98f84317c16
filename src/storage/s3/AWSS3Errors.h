#pragma once
// The S3 client's error classes and codes. A service error (129029) also carries what the
// service said: its error code and message, the region it names (from the error document's
// Region element or the x-amz-bucket-region header) and the raw answer, so a caller can switch
// to the bucket's region and retry.

#include <string>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace AWSS3ErrorCodes {
using namespace DataStorageErrorCodes;
inline constexpr int BucketDoesNotExist = 129034;
}  // namespace AWSS3ErrorCodes

namespace AWSS3Messages {
inline constexpr const char* UnsupportedOperation = "Unsupported operation";
inline constexpr const char* ExternalMetadataInEmbeddedMode =
    "An attempt to access external metadata objects was performed while in embedded metadata mode";
inline constexpr const char* CRCCheckNeedsPassthrough = "CRC check can be only used in passthrough mode";
inline constexpr const char* BadParameters = "Bad parameters";
inline constexpr const char* BucketDoesNotExist = "Bucket does not exist";
inline constexpr const char* UnexpectedMessage = "Unexpected message";
inline constexpr const char* HTTPClientNotFound = "HTTP client not found";
inline constexpr const char* InvalidBucketName = "Invalid bucket name";
inline constexpr const char* InvalidKeyName = "Invalid key name";
inline constexpr const char* Interrupted = "Operation interrupted by user";
inline constexpr const char* UnsupportedHashAlgorithm = "Unsupported hash algorithm";
}  // namespace AWSS3Messages

// What an S3 error answer said, as far as it said it.
struct S3ServiceError {
  std::string code;      // <Code>
  std::string message;   // <Message>
  std::string region;    // <Region>, else the x-amz-bucket-region header
  std::string endpoint;  // <Endpoint> of a PermanentRedirect
  std::string body;      // the answer as received
};

class EElAWSS3DataStorageError : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
  EElAWSS3DataStorageError(const std::string& message, int errorCode, int status, S3ServiceError service)
      : EStormcaskError(message, errorCode, status), service_(std::move(service)) {}

  const S3ServiceError& Service() const noexcept { return service_; }
  // The region the service named for the bucket; empty when it named none.
  const std::string& Region() const noexcept { return service_.region; }

 private:
  S3ServiceError service_;
};

class EElAWSS3Error : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;
};

}  // namespace vandrel
