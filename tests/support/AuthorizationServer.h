#pragma once
// A small OAuth 2.0 authorization server on 127.0.0.1 and a free port, for sign-in tests.
//
// Authorize (GET): consents at once and answers 302 to the redirect address with "code" and the
// "state" it was given, or with "error=access_denied" when told to refuse. An unknown client or a
// redirect address that is not a loopback one (or not the registered one) gets a 400 page and no
// redirect, as real services do. Without an S256 "code_challenge" it redirects with
// "error=invalid_request" unless PKCE is switched off.
//
// Token (POST, form body): "authorization_code" checks that the code was issued to this client,
// is used once, comes with the same redirect address, that SHA-256 of "code_verifier" matches the
// challenge, that a "state" sent along is the one given to authorize, and the client identity
// (HTTP Basic or body fields); "refresh_token" checks the refresh token and the client. Answers
// are JSON, 200 with tokens or 400/401 with "error" and "error_description", like the services.
// Real services do not send "state" back in a token reply; this one does only when told to.

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackServerThread.h"

namespace vandrel::test {

class AuthorizationServer {
 public:
  AuthorizationServer(std::string clientId, std::string clientSecret,
                      std::string authorizePath = "/oauth2/authorize", std::string tokenPath = "/oauth2/token");
  ~AuthorizationServer();
  AuthorizationServer(const AuthorizationServer&) = delete;
  AuthorizationServer& operator=(const AuthorizationServer&) = delete;

  // Binds a free loopback port and starts serving.
  void Start();
  int Port() const { return port_; }
  std::string BaseUrl() const;  // http://127.0.0.1:port
  std::string AuthorizeUrl() const { return BaseUrl() + authorizePath_; }
  std::string TokenUrl() const { return BaseUrl() + tokenPath_; }

  // How it behaves from the next request on.
  void DenyConsent(bool deny = true);
  void RequirePkce(bool require);
  void RegisterRedirectUri(std::string uri);       // exact match from then on (else any loopback one)
  void SetTokenContentType(std::string type);      // "application/json; charset=utf-8" by default
  void RotateRefreshTokens(bool rotate);           // a refresh reply carries a new refresh token (default)
  void GiveRefreshTokens(bool give);               // a code exchange gives a refresh token (default)
  // A code exchange gives a refresh token only for the client's first authorization or one that
  // asked "prompt=consent" (a service that remembers consent given).
  void RefreshTokenOnlyAtConsent(bool only);
  void SetExpiresIn(int seconds);                  // 3600 by default; 0 leaves "expires_in" out
  void EchoStateInTokenReply(bool echo);

  // A refresh token the token endpoint accepts for this client, as if issued by an earlier sign-in.
  std::string IssueRefreshToken();

  // What it saw and gave.
  std::string LastAuthorizeQuery() const;          // the query as the browser sent it, undecoded
  std::vector<std::string> TokenRequestBodies() const;
  std::string LastTokenRefusal() const;            // "error: description" of the last refused token request
  bool IsAccessToken(const std::string& token) const;
  bool IsRefreshToken(const std::string& token) const;

 private:
  struct Grant {
    std::string ClientId, RedirectUri, Challenge, State;
    bool Consent = true;  // the user was asked for consent
  };

  void Authorize(const httplib::Request& request, httplib::Response& response);
  void Token(const httplib::Request& request, httplib::Response& response);
  void Refuse(httplib::Response& response, int status, const std::string& error, const std::string& description);
  void Tokens(httplib::Response& response, bool withRefreshToken, const std::string& state);
  bool ClientMatches(const httplib::Request& request, std::string& clientId) const;
  // Changes one behaviour while no request is being answered.
  template <class T>
  void Set(T& field, T value) {
    const std::lock_guard lock(mutex_);
    field = std::move(value);
  }

  const std::string clientId_, clientSecret_, authorizePath_, tokenPath_;
  std::unique_ptr<httplib::Server> server_;
  LoopbackServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  bool deny_ = false;
  bool requirePkce_ = true;
  bool rotate_ = true;
  bool giveRefresh_ = true;
  bool refreshOnlyAtConsent_ = false;
  bool consented_ = false;
  bool echoState_ = false;
  int expiresIn_ = 3600;
  std::string registeredRedirect_;
  std::string tokenContentType_ = "application/json; charset=utf-8";
  std::map<std::string, Grant> codes_;
  std::set<std::string> accessTokens_, refreshTokens_;
  std::string lastAuthorizeQuery_, lastRefusal_;
  std::vector<std::string> tokenBodies_;
};

// Whether a token request names the client `expectedId` with `expectedSecret`, by HTTP Basic or
// by the body fields "client_id" and "client_secret"; `clientId` receives the name it gave.
bool ClientIdentityMatches(const httplib::Request& request, const std::string& expectedId,
                           const std::string& expectedSecret, std::string& clientId);

// Base64 without padding, "+" and "/" replaced by "-" and "_" (PKCE challenges).
std::string Base64Url(const std::string& bytes);
// The S256 challenge of a PKCE verifier.
std::string PkceChallenge(const std::string& verifier);

}  // namespace vandrel::test
