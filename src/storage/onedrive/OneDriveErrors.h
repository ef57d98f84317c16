#pragma once
// The OneDrive client's two error classes: EElOneDriveDataStorageError for the client's own faults
// (codes below), EElOneDriveServerError for an error the service answered, with the service's
// code (the inner error's where it names one), its description and the HTTP status.

#include <string>

#include <nlohmann/json.hpp>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace OneDriveErrorCodes {
using namespace DataStorageErrorCodes;  // 129026 ... 129042 as every client raises them
inline constexpr int ProtectedInChunkedMode = 129026;
inline constexpr int DeleteFailed = 129038;  // a DELETE answered with another status than expected
inline constexpr int StorageNotFound = 129043;
inline constexpr int AuthorizationFailed = 129052;
inline constexpr int AuthorizationNotStarted = 129056;
inline constexpr int EmptyAuthorizationCode = 129058;
inline constexpr int UnsupportedOperation = 129067;
inline constexpr int InvalidResponse = 129069;  // also a GET answered with an error status
inline constexpr int ServiceError = 129072;     // an error document answering a POST, PUT or PATCH
inline constexpr int WrongObjectType = 129074;
inline constexpr int ChunkUploadFailed = 129075;
inline constexpr int InvalidObjectIdentifier = 129078;
inline constexpr int TokenExpired = 129085;
}  // namespace OneDriveErrorCodes

namespace OneDriveMessages {
inline constexpr const char* BadParameters = "Bad parameters";
inline constexpr const char* NoTransport =
    "The property TElOneDriveDataStorage.HTTPClient does not point to a transport component";
inline constexpr const char* StorageNotFound = "OneDrive data storage not found";
inline constexpr const char* AuthorizationFailed = "Authorization failed";
inline constexpr const char* AuthorizationNotStarted =
    "Authorization not started; call StartAuthorization() method first";
inline constexpr const char* EmptyAuthorizationCode = "Authorization code could not be empty";
inline constexpr const char* UnsupportedOperation = "Unsupported operation";
inline constexpr const char* EmptyResponse = "Empty server response";
inline constexpr const char* InvalidResponse = "Invalid server response";
inline constexpr const char* InvalidObjectIdentifier = "Invalid object identifier";
inline constexpr const char* ProtectedInChunkedMode = "Cannot write protected objects in chunked mode.";
inline constexpr const char* WrongObjectType = "Wrong object type";
}  // namespace OneDriveMessages

class EElOneDriveDataStorageError : public EElDataStorageError {
 public:
  using EElDataStorageError::EElDataStorageError;
};

// "Cannot assign a "<source>" to a "<target>"" (129030).
EElOneDriveDataStorageError CannotAssignError(const std::string& source, const std::string& target);
// "Invalid context specified for the object: <received> (expected: <expected>)" (129069).
EElOneDriveDataStorageError InvalidContextError(const std::string& received, const std::string& expected);
// "HTTP request to OneDriver server failed. Status: <status>. Message: <reason>." with `code`.
std::string RequestFailedMessage(int status, const std::string& reason);
// "Failed to upload a chunk at offset <offset>" (129075, SupplementaryCode the status).
EElOneDriveDataStorageError ChunkUploadFailedError(std::int64_t offset, int status);

// ErrorCode 129072, 129069 or 129038 (see the client), SupplementaryCode the HTTP status.
class EElOneDriveServerError : public EStormcaskError {
 public:
  // From an error document: its "error" object, or the document itself when it has none; a
  // document that is not an object gives "<no code>" and "<no description>".
  static EElOneDriveServerError FromDocument(int errorCode, int status, const nlohmann::json& document);
  // A failed DELETE: the status and the reason text in the message, Code and Description empty.
  static EElOneDriveServerError FromStatus(int errorCode, int status, const std::string& reason);

  int StatusCode() const noexcept { return SupplementaryCode(); }
  const std::string& Code() const noexcept { return code_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  EElOneDriveServerError(const std::string& message, int errorCode, int status, std::string code,
                         std::string description);

  std::string code_, description_;
};

// The service's code of an error document as EElOneDriveServerError names it ("" for none).
std::string OneDriveErrorCodeOf(const nlohmann::json& document);

}  // namespace vandrel
