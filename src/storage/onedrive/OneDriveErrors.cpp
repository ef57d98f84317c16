/*
 * Builds the OneDrive client's error objects and messages, and reads the service's JSON error
 * documents. ErrorObjectOf picks the object to read and StringAt reads one string member from it.
 * OneDriveErrorCodeOf and FromDocument both start from that same object, so a document yields the
 * same code whether only the code is wanted or the full exception. Client faults become
 * EElOneDriveDataStorageError with fixed codes. Server answers become EElOneDriveServerError,
 * built either from a parsed document or from a status and reason alone.
 */
#include "storage/onedrive/OneDriveErrors.h"

namespace vandrel {
namespace {

constexpr const char* kNoCode = "<no code>";
constexpr const char* kNoDescription = "<no description>";

// Gives an empty string both when the member is absent and when it is not a string, so callers
// cannot tell the two apart and treat both as "no value".
std::string StringAt(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns null only for a non-object document; an object without an "error" object member is read
// as the error object itself, so flat error documents parse too.
const nlohmann::json* ErrorObjectOf(const nlohmann::json& document) {
  if (!document.is_object()) return nullptr;
  const auto error = document.find("error");
  return error != document.end() && error->is_object() ? &*error : &document;
}

}  // namespace

EElOneDriveDataStorageError CannotAssignError(const std::string& source, const std::string& target) {
  return EElOneDriveDataStorageError("Cannot assign a \"" + source + "\" to a \"" + target + "\"",
                                     OneDriveErrorCodes::BadParameters);
}

EElOneDriveDataStorageError InvalidContextError(const std::string& received, const std::string& expected) {
  return EElOneDriveDataStorageError(
      "Invalid context specified for the object: " + received + " (expected: " + expected + ")",
      OneDriveErrorCodes::InvalidResponse);
}

std::string RequestFailedMessage(int status, const std::string& reason) {
  return "HTTP request to OneDriver server failed. Status: " + std::to_string(status) + ". Message: " + reason + ".";
}

EElOneDriveDataStorageError ChunkUploadFailedError(std::int64_t offset, int status) {
  return EElOneDriveDataStorageError("Failed to upload a chunk at offset " + std::to_string(offset),
                                     OneDriveErrorCodes::ChunkUploadFailed, status);
}

// The inner error's code wins when it is non-empty:
// {"error":{"code":"a","innererror":{"code":"b"}}} gives "b", while an empty or absent inner code
// falls back to "a".
std::string OneDriveErrorCodeOf(const nlohmann::json& document) {
  const nlohmann::json* error = ErrorObjectOf(document);
  if (!error) return {};
  if (const auto inner = error->find("innererror"); inner != error->end() && inner->is_object()) {
    std::string code = StringAt(*inner, "code");
    if (!code.empty()) return code;
  }
  return StringAt(*error, "code");
}

EElOneDriveServerError::EElOneDriveServerError(const std::string& message, int errorCode, int status,
                                               std::string code, std::string description)
    : EStormcaskError(message, errorCode, status), code_(std::move(code)), description_(std::move(description)) {}

EElOneDriveServerError EElOneDriveServerError::FromDocument(int errorCode, int status,
                                                            const nlohmann::json& document) {
  // The placeholders stay when the document is not an object, has no code, or has a non-string
  // "message"; each field is replaced independently.
  std::string code = kNoCode, description = kNoDescription;
  if (const nlohmann::json* error = ErrorObjectOf(document)) {
    if (std::string found = OneDriveErrorCodeOf(document); !found.empty()) code = std::move(found);
    if (const auto text = error->find("message"); text != error->end() && text->is_string())
      description = text->get<std::string>();
  }
  return EElOneDriveServerError(
      "OneDrive server reports the following error.\r\nCode: " + code + "\r\nDescription: " + description, errorCode,
      status, code, description);
}

EElOneDriveServerError EElOneDriveServerError::FromStatus(int errorCode, int status, const std::string& reason) {
  // No document is available here, so Code() and Description() are empty rather than the
  // placeholders FromDocument uses.
  return EElOneDriveServerError(RequestFailedMessage(status, reason), errorCode, status, {}, {});
}

}  // namespace vandrel
