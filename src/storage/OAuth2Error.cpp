#include "storage/OAuth2Error.h"

#include <utility>

#include "store/TextUtil.h"

namespace vandrel {
namespace {

struct ServerErrorKind {
  const char* Name;
  int Code;
  const char* Title;
};

constexpr ServerErrorKind kServerErrors[] = {
    {"access_denied", OAuth2ErrorCodes::AccessDenied, "Access Denied"},
    {"invalid_client", OAuth2ErrorCodes::InvalidClient, "Invalid Client"},
    {"invalid_grant", OAuth2ErrorCodes::InvalidGrant, "Invalid Grant"},
    {"invalid_request", OAuth2ErrorCodes::InvalidRequest, "Invalid Request"},
    {"invalid_scope", OAuth2ErrorCodes::InvalidScope, "Invalid Scope"},
    {"server_error", OAuth2ErrorCodes::ServerFailure, "Server Failure"},
    {"temporarily_unavailable", OAuth2ErrorCodes::TemporarilyUnavailable, "Temporarily Unavailable"},
    {"unauthorized_client", OAuth2ErrorCodes::UnauthorizedClient, "Unauthorized Client"},
    {"unsupported_grant_type", OAuth2ErrorCodes::UnsupportedGrantType, "Unsupported Grant Type"},
    {"unsupported_response_type", OAuth2ErrorCodes::UnsupportedResponseType, "Unsupported Response Type"},
};

const ServerErrorKind* KindOf(const std::string& name) {
  for (const auto& kind : kServerErrors)
    if (EqualsIgnoreCase(name, kind.Name)) return &kind;
  return nullptr;
}

std::string ServerErrorMessage(const std::string& name, const std::string& description, const std::string& uri) {
  const ServerErrorKind* kind = KindOf(name);
  return "Server reports: " + (kind ? std::string(kind->Title) : name) + "\r\nDescription: " + description +
         "\r\nURI: " + uri + "\r\n";
}

}  // namespace

EElOAuth2Error EElOAuth2Error::InvalidResponse(const std::string& detail) {
  return EElOAuth2Error("Invalid OAuth response format: " + detail, OAuth2ErrorCodes::InvalidResponse);
}

EElOAuth2ServerError::EElOAuth2ServerError(std::string name, std::string description, std::string uri,
                                           std::string state)
    : EStormcaskError(ServerErrorMessage(name, description, uri),
                      KindOf(name) ? KindOf(name)->Code : OAuth2ErrorCodes::ServerErrorBase),
      name_(std::move(name)),
      description_(std::move(description)),
      uri_(std::move(uri)),
      state_(std::move(state)) {}

}  // namespace vandrel
