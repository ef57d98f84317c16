/*
 * Builds the Dropbox server error from an answer: a status line with the HTTP status and reason,
 * then either the error tag, summary and user message read from a JSON body, or the text of a
 * non-JSON body. JSON members are read defensively, so a body that is not an object, or a member
 * of another type, gives empty fields rather than an exception.
 */
#include "storage/dropbox/DropboxErrors.h"

#include <utility>

namespace vandrel {
namespace {

constexpr const char* kLead = "Dropbox server reports the following error: ";

// Empty when `object` is not an object, lacks `name`, or holds something other than a string
// there.
std::string StringMember(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// For 409 and "Conflict" this gives the lead followed by 409 and "Conflict" in double quotes.
std::string StatusLine(int status, const std::string& reason) {
  return kLead + std::to_string(status) + " \"" + reason + "\"";
}

}  // namespace

std::string DropboxErrorTag(const nlohmann::json& answer) {
  if (!answer.is_object()) return {};
  if (const auto error = answer.find("error"); error != answer.end()) {
    std::string tag = StringMember(*error, ".tag");
    if (!tag.empty()) return tag;
  }
  const std::string summary = StringMember(answer, "error_summary");
  // With no '/' the find yields npos and the whole summary becomes the tag; no summary gives an
  // empty tag.
  return summary.substr(0, summary.find('/'));
}

EElDropboxServerError::EElDropboxServerError(const std::string& message, int status, std::string reason,
                                             std::string tag, std::string summary, std::string userMessage)
    : EStormcaskError(message, DataStorageErrorCodes::HTTPRequestFailed, status),
      statusText_(std::move(reason)),
      errorTag_(std::move(tag)),
      errorSummary_(std::move(summary)),
      userMessage_(std::move(userMessage)) {}

EElDropboxServerError EElDropboxServerError::FromJson(int status, const std::string& reason,
                                                      const nlohmann::json& answer) {
  std::string tag = DropboxErrorTag(answer);
  std::string summary = StringMember(answer, "error_summary");
  // "user_message" is an object {"locale", "text"} in the service's answers.
  std::string user = answer.is_object() && answer.contains("user_message")
                         ? (answer["user_message"].is_object() ? StringMember(answer["user_message"], "text")
                                                               : StringMember(answer, "user_message"))
                         : std::string();
  const std::string message = StatusLine(status, reason) + "\r\nError code: " + tag + "\r\nSummary: " + summary +
                              "\r\nDetails: " + user;
  return {message, status, reason, std::move(tag), std::move(summary), std::move(user)};
}

EElDropboxServerError EElDropboxServerError::FromText(int status, const std::string& reason, const std::string& text) {
  // An empty body adds nothing to the status line; otherwise the text becomes both a line of the
  // message and the user message.
  if (text.empty()) return {StatusLine(status, reason), status, reason, {}, {}, {}};
  return {StatusLine(status, reason) + "\r\n" + text, status, reason, {}, {}, text};
}

}  // namespace vandrel
