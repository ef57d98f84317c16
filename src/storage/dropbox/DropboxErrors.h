#pragma once
// The Dropbox client's two error classes: EElDropboxDataStorageError for the client's own faults
// (codes below), EElDropboxServerError for an error the service answered, with its status, its
// error tag ("path", "from_lookup", "expired_access_token"), summary and message for the user.

#include <string>

#include <nlohmann/json.hpp>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace DropboxErrorCodes {
using namespace DataStorageErrorCodes;  // 129026 ... 129042 as every client raises them
inline constexpr int AuthorizationFailed = 129052;
inline constexpr int InvalidJson = 129060;
inline constexpr int InvalidObjectKind = 129067;
inline constexpr int InvalidObjectIdentifier = 129078;
inline constexpr int UnsupportedKind = 129047;
inline constexpr int CannotDeleteDeleted = 129090;
inline constexpr int CannotCopyDeleted = 129091;
inline constexpr int UnsupportedObjectType = 129092;
}  // namespace DropboxErrorCodes

namespace DropboxMessages {
inline constexpr const char* NoTransport =
    "TElDropboxDataStorage.HTTPClient property does not point to a transport component";
inline constexpr const char* BadParameters = "Bad parameters";
inline constexpr const char* AuthorizationFailed = "Authorization failed";
inline constexpr const char* InvalidJson = "Invalid JSON response";
inline constexpr const char* InvalidObjectKind = "Invalid object kind";
inline constexpr const char* InvalidObjectIdentifier = "Invalid object identifier";
inline constexpr const char* CannotDeleteDeleted = "Cannot delete a deleted object";
inline constexpr const char* CannotCopyDeleted = "Cannot copy a deleted object";
inline constexpr const char* UnsupportedObjectType = "Unsupported object type";
inline constexpr const char* EmptyResponse = "Unexpected empty response received";
}  // namespace DropboxMessages

class EElDropboxDataStorageError : public EElDataStorageError {
 public:
  using EElDataStorageError::EElDataStorageError;
};

// ErrorCode 129029, SupplementaryCode the HTTP status.
class EElDropboxServerError : public EStormcaskError {
 public:
  // An answer whose body is JSON: the tag, summary and user message come from it (empty when it
  // is not an object).
  static EElDropboxServerError FromJson(int status, const std::string& reason, const nlohmann::json& answer);
  // An answer with a text body (may be empty).
  static EElDropboxServerError FromText(int status, const std::string& reason, const std::string& text);

  int StatusCode() const noexcept { return SupplementaryCode(); }
  const std::string& StatusText() const noexcept { return statusText_; }
  const std::string& ErrorTag() const noexcept { return errorTag_; }
  const std::string& ErrorSummary() const noexcept { return errorSummary_; }
  const std::string& UserMessage() const noexcept { return userMessage_; }

 private:
  EElDropboxServerError(const std::string& message, int status, std::string reason, std::string tag,
                        std::string summary, std::string userMessage);

  std::string statusText_, errorTag_, errorSummary_, userMessage_;
};

// The ".tag" of an error answer's "error" object, else the first part of its "error_summary"
// ("too_many_requests/..." carries its reason that way); empty for anything else.
std::string DropboxErrorTag(const nlohmann::json& answer);

}  // namespace vandrel
