#pragma once
// The Google Drive client's two error classes: EElGoogleDriveDataStorageError for the client's own
// faults (codes below), EElGoogleDriveServerError for an error the service answered, with the
// status and the service's reason ("notFound", "rateLimitExceeded"), description and domain.

#include <string>

#include <nlohmann/json.hpp>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace GoogleDriveErrorCodes {
using namespace DataStorageErrorCodes;  // 129026 ... 129042 as every client raises them
inline constexpr int ShortChunkWindow = 129025;
inline constexpr int NoClient = 129043;
inline constexpr int AuthorizationFailed = 129052;
inline constexpr int NoCreateSession = 129057;
inline constexpr int AnswerWithoutError = 129060;
inline constexpr int AnswerWithoutBody = 129066;
inline constexpr int UnexpectedKind = 129067;
inline constexpr int InvalidAnswer = 129069;
inline constexpr int ResumeFailed = 129070;
inline constexpr int ResumeFailedDetail = 129071;  // SupplementaryCode of a resume error
inline constexpr int ServerError = 129072;
inline constexpr int NoUpdateSession = 129073;
inline constexpr int WrongObjectClass = 129074;
inline constexpr int UploadNotCompleted = 129075;
// Our own: a path below "My Drive" that names more than one item.
inline constexpr int AmbiguousPath = 129076;
}  // namespace GoogleDriveErrorCodes

namespace GoogleDriveMessages {
inline constexpr const char* NoTransport =
    "The property TElGoogleDriveDataStorage.HTTPClient does not point to a transport component";
inline constexpr const char* BadParameters = "Invalid operation parameter(s)";
inline constexpr const char* NoClient = "Google Drive data storage not found";
inline constexpr const char* AuthorizationFailed = "Authorization failed";
inline constexpr const char* InvalidAnswer = "Invalid server response received";
inline constexpr const char* EmptyAnswer = "Empty server response received";
inline constexpr const char* NotExecutable = "This operation must not be executed";
inline constexpr const char* NoSession = "Failed to start a resumable upload session: no session id returned";
inline constexpr const char* ContentRequestFailed = "HTTP request to Google Drive server failed\r\nStatus: %d; message: %s";
inline constexpr const char* UploadNotCompleted = "Failed to complete the resumable upload\r\nStatus: %d; message: %s";
inline constexpr const char* ResumeFailed = "Cannot resume file upload\r\nReason:\r\n";
inline constexpr const char* ReadFolder = "Cannot read from a folder object";
inline constexpr const char* ReadDocument = "Cannot read from a Google document object; use export instead";
inline constexpr const char* WriteFolder = "Cannot write to a folder object";
inline constexpr const char* ChunkSize = "Upload chunk size must be at least and a multiple of 262144 bytes (256KB)";
inline constexpr const char* ChunkThreshold =
    "Chunked upload threshold must be at least 262144 bytes (256KB) and cannot be less then the chunk size";
}  // namespace GoogleDriveMessages

class EElGoogleDriveDataStorageError : public EElDataStorageError {
 public:
  using EElDataStorageError::EElDataStorageError;
};

// ErrorCode 129072, SupplementaryCode the HTTP status.
class EElGoogleDriveServerError : public EStormcaskError {
 public:
  // `answer` is an error document: an object whose "error" member is an object.
  EElGoogleDriveServerError(int status, const nlohmann::json& answer);

  int StatusCode() const noexcept { return SupplementaryCode(); }
  const std::string& Code() const noexcept { return code_; }
  const std::string& Description() const noexcept { return description_; }
  const std::string& Domain() const noexcept { return domain_; }

 private:
  EElGoogleDriveServerError(int status, std::string code, std::string description, std::string domain, bool multiple);

  std::string code_, description_, domain_;
};

// Whether `answer` is the service's error document (an object with an "error" object).
bool IsGoogleDriveErrorDocument(const nlohmann::json& answer);

// "%d" and "%s" of one of the messages above filled with the status and the text.
std::string GoogleDriveStatusMessage(const char* format, int status, const std::string& text);

// Raises what an unexpected status means: the service's error for an error document, else the
// client's 129060 (a body that is no error document) or 129066 (no body), both with the status
// as SupplementaryCode.
[[noreturn]] void RaiseGoogleDriveServerError(int status, const std::string& body);

}  // namespace vandrel
