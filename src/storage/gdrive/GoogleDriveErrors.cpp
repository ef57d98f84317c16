/*
 * Turns an unexpected HTTP answer from the Google Drive service into an exception.
 * RaiseGoogleDriveServerError picks the kind: a blank body gives AnswerWithoutBody, an object with
 * an "error" object gives EElGoogleDriveServerError, and anything else, unparsable text included,
 * gives AnswerWithoutError. The server error gets its parts from Decode and its message text from
 * ServerMessage.
 */
#include "storage/gdrive/GoogleDriveErrors.h"

namespace vandrel {
namespace {

// A string member comes back as is, and any other value in serialized form, so a numeric code 404
// becomes "404"; a missing or null member gives the fallback.
std::string TextAt(const nlohmann::json& object, const char* name, const char* fallback) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return fallback;
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// Multiple marks an "errors" array of more than one entry; Code and Description then keep the
// top-level summary.
struct Decoded {
  std::string Code, Description, Domain;
  bool Multiple = false;
};

Decoded Decode(const nlohmann::json& answer) {
  // at() throws when "error" is missing, so callers must pass an error document.
  const nlohmann::json& error = answer.at("error");
  Decoded decoded{TextAt(error, "code", "<no code>"), TextAt(error, "message", "<no description>"), {}};
  const auto errors = error.find("errors");
  if (errors == error.end() || !errors->is_array()) return decoded;
  if (errors->size() > 1) {
    decoded.Multiple = true;
  } else if (errors->size() == 1 && errors->front().is_object()) {
    const nlohmann::json& only = errors->front();
    const std::string reason = TextAt(only, "reason", "");
    if (!reason.empty()) {
      decoded.Code = reason;
      decoded.Description = TextAt(only, "message", "<no description>");
      decoded.Domain = TextAt(only, "domain", "");
    }
  }
  return decoded;
}

std::string ServerMessage(const std::string& code, const std::string& description, bool multiple) {
  return std::string(multiple ? "Google Drive server reports multiple errors. The summary is below."
                              : "Google Drive server reports the following error.") +
         "\r\nCode: " + code + "\r\nDescription: " + description;
}

}  // namespace

// The base message needs the decoded parts, and Decode can only run in the body, so a placeholder
// is built first and then overwritten by a complete object.
EElGoogleDriveServerError::EElGoogleDriveServerError(int status, const nlohmann::json& answer)
    : EElGoogleDriveServerError(status, {}, {}, {}, false) {
  Decoded decoded = Decode(answer);
  *this = EElGoogleDriveServerError(status, std::move(decoded.Code), std::move(decoded.Description),
                                    std::move(decoded.Domain), decoded.Multiple);
}

// The base initializer runs before the members, so ServerMessage reads code and description before
// they are moved out.
EElGoogleDriveServerError::EElGoogleDriveServerError(int status, std::string code, std::string description,
                                                     std::string domain, bool multiple)
    : EStormcaskError(ServerMessage(code, description, multiple), GoogleDriveErrorCodes::ServerError, status),
      code_(std::move(code)),
      description_(std::move(description)),
      domain_(std::move(domain)) {}

bool IsGoogleDriveErrorDocument(const nlohmann::json& answer) {
  if (!answer.is_object()) return false;
  const auto error = answer.find("error");
  return error != answer.end() && error->is_object();
}

// Only the first of each placeholder is replaced: "Status: %d; message: %s" with 503 and "busy"
// gives "Status: 503; message: busy".
std::string GoogleDriveStatusMessage(const char* format, int status, const std::string& text) {
  std::string message(format);
  if (const auto at = message.find("%d"); at != std::string::npos) message.replace(at, 2, std::to_string(status));
  if (const auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, text);
  return message;
}

void RaiseGoogleDriveServerError(int status, const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EElGoogleDriveDataStorageError(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::AnswerWithoutBody,
                                         status);
  // With exceptions disabled, invalid JSON parses to a discarded value, which
  // IsGoogleDriveErrorDocument rejects.
  const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (IsGoogleDriveErrorDocument(answer)) throw EElGoogleDriveServerError(status, answer);
  throw EElGoogleDriveDataStorageError(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::AnswerWithoutError,
                                       status);
}

}  // namespace vandrel
