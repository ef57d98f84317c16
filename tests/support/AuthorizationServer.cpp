/*
 * Serves OAuth 2.0 sign-in for tests from an httplib server on a loopback thread. Authorize stores
 * a single-use code with the client, redirect, PKCE challenge, state and consent it was issued
 * for. Token consumes that code, or a refresh token, and answers with random tokens kept in sets
 * the test can query. The handlers, the setters and the recording accessors share one mutex. Start
 * must come before the URL accessors, since the port is 0 until then.
 */
#include "support/AuthorizationServer.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <random>
#include <stdexcept>

#include "store/Base64.h"

namespace vandrel::test {
namespace {

// Appends 24 hex digits, one per draw of a 64-bit Mersenne Twister seeded once. The static mutex
// serializes draws from the server thread and the test thread. With the prefix "code-" the result
// is 29 characters long.
std::string RandomToken(const std::string& prefix) {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  const std::lock_guard lock(mutex);
  static const char digits[] = "0123456789abcdef";
  std::string text = prefix;
  for (int i = 0; i < 24; ++i) text += digits[random() % 16];
  return text;
}

// Matches only at the start of the string, and both prefixes end in a colon, so a loopback address
// without an explicit port, or an https one, is refused.
bool IsLoopbackRedirect(const std::string& uri) {
  for (const char* prefix : {"http://localhost:", "http://127.0.0.1:"})
    if (uri.rfind(prefix, 0) == 0) return true;
  return false;
}

// One query parameter, percent-encoded (RFC 3986 unreserved kept).
std::string Param(const std::string& name, const std::string& value) {
  std::string encoded;
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return name + "=" + encoded;
}

// An address already holding "?x=1" given {"code=a"} becomes "...?x=1&code=a"; otherwise the first
// parameter opens with '?'.
std::string WithQuery(const std::string& uri, const std::vector<std::string>& params) {
  std::string text = uri;
  char separator = uri.find('?') == std::string::npos ? '?' : '&';
  for (const std::string& param : params) {
    text += separator + param;
    separator = '&';
  }
  return text;
}

}  // namespace

// A 32-byte digest is 44 Base64 characters ending in one '=', which is dropped, leaving 43.
std::string Base64Url(const std::string& bytes) {
  std::string text = Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string PkceChallenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  return Base64Url(std::string(reinterpret_cast<const char*>(digest), size));
}

// Routes are registered before Start so they exist once the thread serves; both handlers capture
// this.
AuthorizationServer::AuthorizationServer(std::string clientId, std::string clientSecret, std::string authorizePath,
                                         std::string tokenPath)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      authorizePath_(std::move(authorizePath)),
      tokenPath_(std::move(tokenPath)),
      server_(std::make_unique<httplib::Server>()) {
  server_->Get(authorizePath_, [this](const httplib::Request& q, httplib::Response& r) { Authorize(q, r); });
  server_->Post(tokenPath_, [this](const httplib::Request& q, httplib::Response& r) { Token(q, r); });
}

AuthorizationServer::~AuthorizationServer() = default;

void AuthorizationServer::Start() { port_ = thread_.Start(*server_, "the authorization server"); }

std::string AuthorizationServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Setters go through Set and its mutex, so a change waits for a request being answered and applies
// from the next one.
void AuthorizationServer::DenyConsent(bool deny) { Set(deny_, deny); }
void AuthorizationServer::RequirePkce(bool require) { Set(requirePkce_, require); }
void AuthorizationServer::RegisterRedirectUri(std::string uri) { Set(registeredRedirect_, std::move(uri)); }
void AuthorizationServer::SetTokenContentType(std::string type) { Set(tokenContentType_, std::move(type)); }
void AuthorizationServer::RotateRefreshTokens(bool rotate) { Set(rotate_, rotate); }
void AuthorizationServer::GiveRefreshTokens(bool give) { Set(giveRefresh_, give); }
void AuthorizationServer::RefreshTokenOnlyAtConsent(bool only) { Set(refreshOnlyAtConsent_, only); }
void AuthorizationServer::SetExpiresIn(int seconds) { Set(expiresIn_, seconds); }
void AuthorizationServer::EchoStateInTokenReply(bool echo) { Set(echoState_, echo); }

// Goes into the set the refresh_token grant checks, so Token accepts it.
std::string AuthorizationServer::IssueRefreshToken() {
  const std::lock_guard lock(mutex_);
  return *refreshTokens_.insert(RandomToken("refresh-")).first;
}

std::string AuthorizationServer::LastAuthorizeQuery() const {
  const std::lock_guard lock(mutex_);
  return lastAuthorizeQuery_;
}
std::vector<std::string> AuthorizationServer::TokenRequestBodies() const {
  const std::lock_guard lock(mutex_);
  return tokenBodies_;
}
std::string AuthorizationServer::LastTokenRefusal() const {
  const std::lock_guard lock(mutex_);
  return lastRefusal_;
}
bool AuthorizationServer::IsAccessToken(const std::string& token) const {
  const std::lock_guard lock(mutex_);
  return accessTokens_.count(token) > 0;
}
bool AuthorizationServer::IsRefreshToken(const std::string& token) const {
  const std::lock_guard lock(mutex_);
  return refreshTokens_.count(token) > 0;
}

// The raw query is kept before any check, so even refused requests can be inspected.
void AuthorizationServer::Authorize(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  const auto question = request.target.find('?');
  lastAuthorizeQuery_ = question == std::string::npos ? std::string() : request.target.substr(question + 1);

  const std::string redirect = request.get_param_value("redirect_uri");
  // With nothing registered, any loopback address passes; once one is registered, only an exact
  // match does.
  const bool redirectKnown = registeredRedirect_.empty() ? IsLoopbackRedirect(redirect) : redirect == registeredRedirect_;
  if (request.get_param_value("client_id") != clientId_ || !redirectKnown) {
    response.status = 400;
    response.set_content("<html><body>Unknown client or redirect address</body></html>", "text/html");
    return;
  }
  std::vector<std::string> answer;
  const std::string challenge = request.get_param_value("code_challenge");
  const bool s256 = request.get_param_value("code_challenge_method") == "S256";
  // Only the first failing check answers, in this order. A method other than exactly "S256" fails
  // the PKCE check while PKCE is required.
  if (request.get_param_value("response_type") != "code") {
    answer.push_back(Param("error", "unsupported_response_type"));
  } else if (requirePkce_ && (challenge.empty() || !s256)) {
    answer = {Param("error", "invalid_request"), Param("error_description", "PKCE with S256 is required")};
  } else if (deny_) {
    answer = {Param("error", "access_denied"), Param("error_description", "The user denied access")};
  } else {
    const std::string code = RandomToken("code-");
    // Only the first successful authorization counts as consent, because consented_ then stays
    // true; after that, only a request asking prompt=consent does. Token reads this flag under
    // RefreshTokenOnlyAtConsent.
    const bool consent = !consented_ || request.get_param_value("prompt") == "consent";
    consented_ = true;
    codes_[code] = {clientId_, redirect, challenge, request.get_param_value("state"), consent};
    answer.push_back(Param("code", code));
  }
  // State is sent back on errors too, whenever the parameter was present, even with an empty
  // value.
  if (request.has_param("state")) answer.push_back(Param("state", request.get_param_value("state")));
  response.status = 302;
  response.set_header("Location", WithQuery(redirect, answer));
}

// A Basic header, when present, decides alone; an undecodable value or one without a colon fails.
// Splitting at the first colon lets the secret contain colons.
bool ClientIdentityMatches(const httplib::Request& request, const std::string& expectedId,
                           const std::string& expectedSecret, std::string& clientId) {
  std::string secret;
  const std::string basic = request.get_header_value("Authorization");
  if (basic.rfind("Basic ", 0) == 0) {
    std::string pair;
    try {
      pair = Base64Decode(basic.substr(6));
    } catch (...) {
      return false;
    }
    const auto colon = pair.find(':');
    if (colon == std::string::npos) return false;
    clientId = pair.substr(0, colon);
    secret = pair.substr(colon + 1);
  } else {
    clientId = request.get_param_value("client_id");
    secret = request.get_param_value("client_secret");
  }
  return clientId == expectedId && secret == expectedSecret;
}

bool AuthorizationServer::ClientMatches(const httplib::Request& request, std::string& clientId) const {
  return ClientIdentityMatches(request, clientId_, clientSecret_, clientId);
}

// Bodies are recorded before any check, so refused requests show up in TokenRequestBodies too.
void AuthorizationServer::Token(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  tokenBodies_.push_back(request.body);
  std::string clientId;
  if (!ClientMatches(request, clientId)) return Refuse(response, 401, "invalid_client", "Unknown client or wrong secret");

  const std::string grantType = request.get_param_value("grant_type");
  if (grantType == "authorization_code") {
    const auto found = codes_.find(request.get_param_value("code"));
    if (found == codes_.end()) return Refuse(response, 400, "invalid_grant", "Unknown or used authorization code");
    // The code is erased before the remaining checks, so a code presented with a wrong redirect or
    // verifier is spent, and a retry gets "Unknown or used".
    const Grant grant = found->second;
    codes_.erase(found);  // a code is good for one exchange only
    if (grant.ClientId != clientId) return Refuse(response, 400, "invalid_grant", "Code issued to another client");
    if (request.get_param_value("redirect_uri") != grant.RedirectUri)
      return Refuse(response, 400, "invalid_grant", "Redirect address differs from the authorization request");
    if (!grant.Challenge.empty() && PkceChallenge(request.get_param_value("code_verifier")) != grant.Challenge)
      return Refuse(response, 400, "invalid_grant", "PKCE verifier does not match the challenge");
    if (request.has_param("state") && request.get_param_value("state") != grant.State)
      return Refuse(response, 400, "invalid_request", "State differs from the authorization request");
    // With RefreshTokenOnlyAtConsent(true), a second sign-in without prompt=consent gets only an
    // access token.
    return Tokens(response, giveRefresh_ && (grant.Consent || !refreshOnlyAtConsent_), request.get_param_value("state"));
  }
  if (grantType == "refresh_token") {
    const std::string token = request.get_param_value("refresh_token");
    // With rotation, the used token is erased and replaced; without it, the reply has no refresh
    // token and the old one stays valid.
    if (refreshTokens_.count(token) == 0) return Refuse(response, 400, "invalid_grant", "Unknown refresh token");
    if (rotate_) refreshTokens_.erase(token);
    return Tokens(response, rotate_, {});
  }
  Refuse(response, 400, "unsupported_grant_type", "Grant type not supported: " + grantType);
}

// Error replies use the configured token content type too, and their text is kept for
// LastTokenRefusal.
void AuthorizationServer::Refuse(httplib::Response& response, int status, const std::string& error,
                                 const std::string& description) {
  lastRefusal_ = error + ": " + description;
  response.status = status;
  response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                       tokenContentType_.c_str());
}

// expires_in is omitted at 0 or below; state is added only when echoing is on and the state is not
// empty.
void AuthorizationServer::Tokens(httplib::Response& response, bool withRefreshToken, const std::string& state) {
  nlohmann::json reply{{"access_token", *accessTokens_.insert(RandomToken("access-")).first},
                       {"token_type", "bearer"}};
  if (expiresIn_ > 0) reply["expires_in"] = expiresIn_;
  if (withRefreshToken) reply["refresh_token"] = *refreshTokens_.insert(RandomToken("refresh-")).first;
  if (echoState_ && !state.empty()) reply["state"] = state;
  response.status = 200;
  response.set_content(reply.dump(), tokenContentType_.c_str());
}

}  // namespace vandrel::test
