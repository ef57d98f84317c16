#pragma once
// The OAuth 2.0 engine's two error classes: EElOAuth2Error for a protocol or format fault found
// by the engine, EElOAuth2ServerError for an "error" the authorisation server answered. Callers
// test a server error's ErrorName, e.g. against "invalid_grant" to drop a stored refresh token.

#include <string>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace OAuth2ErrorCodes {
inline constexpr int WrongRedirectStatus = 174081;  // a redirect reply whose status is not 302
inline constexpr int InvalidResponse = 174082;      // "Invalid OAuth response format: %s"
inline constexpr int StateMismatch = 174083;        // the redirect's state is not the one sent
inline constexpr int NoRefreshToken = 174085;       // a refresh without a refresh token
inline constexpr int EmptyParameterName = 174086;   // a custom parameter without a name
// Server errors: ServerErrorBase for an "error" the table does not list, then one code each.
inline constexpr int ServerErrorBase = 174336;
inline constexpr int AccessDenied = 174337;
inline constexpr int InvalidClient = 174338;
inline constexpr int InvalidGrant = 174339;
inline constexpr int InvalidRequest = 174340;
inline constexpr int InvalidScope = 174341;
inline constexpr int ServerFailure = 174342;
inline constexpr int TemporarilyUnavailable = 174343;
inline constexpr int UnauthorizedClient = 174344;
inline constexpr int UnsupportedGrantType = 174345;
inline constexpr int UnsupportedResponseType = 174346;
}  // namespace OAuth2ErrorCodes

class EElOAuth2Error : public EStormcaskError {
 public:
  using EStormcaskError::EStormcaskError;

  // 174082 "Invalid OAuth response format: <detail>".
  static EElOAuth2Error InvalidResponse(const std::string& detail);
};

class EElOAuth2ServerError : public EStormcaskError {
 public:
  // The code follows `name` (ignoring case); the message is
  // "Server reports: <title>\r\nDescription: <description>\r\nURI: <uri>\r\n".
  EElOAuth2ServerError(std::string name, std::string description, std::string uri, std::string state);

  const std::string& ErrorName() const noexcept { return name_; }
  const std::string& ErrorDescription() const noexcept { return description_; }
  const std::string& ErrorURI() const noexcept { return uri_; }
  const std::string& ErrorState() const noexcept { return state_; }

 private:
  std::string name_;
  std::string description_;
  std::string uri_;
  std::string state_;
};

}  // namespace vandrel
