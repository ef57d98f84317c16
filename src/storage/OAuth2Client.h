#pragma once
// The OAuth 2.0 engine of the services that sign in through a browser. It sends nothing itself:
// it builds request descriptions (TElOAuth2Request) that the caller sends (token requests through
// the request pipeline, see OAuth2TokenCall.h; the authorisation address through the user's
// browser), and it interprets what comes back, keeping the tokens it obtained.
//
// Flows: authorisation code (with PKCE, plain or S256), implicit, resource-owner password and
// client credentials, plus the refresh of a refresh token. A sign-in through the browser uses
// UseCodeFlowWithPkce: the authorisation code with an S256 challenge and a random state, which
// the redirect must bring back unchanged.
//
// Nothing here is logged; tokens, codes, the verifier and the client secret stay in the fields.
// One engine serves one authorisation attempt and one thread at a time.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/OAuth2Error.h"

namespace vandrel {

enum class TElOAuth2Flow { ofAuthorizationCode = 0, ofImplicit = 1, ofPassword = 2, ofClientCredentials = 3 };
enum class TElOAuth2PkceMode { pmNone = 0, pmPlain = 1, pmS256 = 2 };
enum class TElOAuth2RequestMethod {
  rmNone = 0,       // nothing to send
  rmUserAgent = 1,  // RequestURL is opened in the user's browser
  rmPost = 2,       // an HTTP POST of RequestBody to RequestURL with RequestHeaders
};

struct TElOAuth2Request {
  TElOAuth2RequestMethod RequestMethod = TElOAuth2RequestMethod::rmNone;
  std::string RequestURL;
  std::vector<std::string> RequestHeaders;  // "Name: value"
  std::string RequestBody;                  // bytes (UTF-8 form fields)

  void Clear() { *this = TElOAuth2Request(); }
};

// The parameters a redirect carried in its query (or, for the implicit flow, its fragment),
// percent-decoded, by name. A listener that receives the redirect hands them in as they came.
using OAuth2RedirectValues = std::map<std::string, std::string>;

class TElOAuth2Client {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  TElOAuth2Client();

  // Settings, set before use.
  std::string AuthEndpoint;
  std::string TokenEndpoint;
  std::string AppClientId;
  std::string AppClientSecret;  // may be empty
  std::string ReturnURI;        // sent as "redirect_uri"
  std::string RequestedScope;   // sent as "scope" when set; replaced by a "scope" a token reply returns
  std::string StateValue;       // sent as "state" when set; the redirect must bring it back unchanged
  TElOAuth2Flow FlowKind = TElOAuth2Flow::ofPassword;
  TElOAuth2PkceMode PkceMode = TElOAuth2PkceMode::pmNone;
  bool ClientAuthInBody = false;  // password and client-credentials flows: body fields instead of Basic
  std::string OwnerUserName;
  std::string OwnerPassword;
  std::string CacheControlValue;  // sent as "Cache-Control" on token requests when set

  // Results.
  std::string BearerToken;
  std::string BearerTokenKind;
  std::string RenewalToken;  // also an input: set it before BuildRefreshRequest
  long long LifetimeSeconds = 0;
  TimePoint ValidUntil;      // now + LifetimeSeconds, or now + one year when no lifetime is known
  std::string IdentityToken;
  std::string AuthCode;      // between the two steps of the authorisation-code flow
  std::string PkceVerifier;
  bool Authorized = false;

  // The authorisation-code flow with an S256 challenge and a fresh random StateValue.
  void UseCodeFlowWithPkce();

  // Custom parameters, appended in the order they were first set to every authorisation address
  // and token request. An empty value removes one; an empty name raises 174086.
  void SetExtraParameter(const std::string& name, const std::string& value);
  void ClearExtraParameters() { extraParameters_.clear(); }
  const std::vector<std::pair<std::string, std::string>>& ExtraParameters() const { return extraParameters_; }

  // Starts a new authorisation: the address for the browser (code and implicit flows) or the
  // token POST (password and client-credentials flows).
  void BuildAuthorizationRequest(TElOAuth2Request& request);
  // The POST that trades RenewalToken for new tokens; 174085 without a RenewalToken.
  void BuildRefreshRequest(TElOAuth2Request& request);

  // Interprets a reply and clears `request`: true when tokens were obtained, false with the next
  // request to send in `request` (the token POST after the redirect of the code flow).
  // `headerLines` are the status line and then "Name: value" lines of an HTTP reply, or one
  // captured browser request line such as "GET /?code=...&state=... HTTP/1.1".
  bool HandleResponse(const std::vector<std::string>& headerLines, std::string_view body, TElOAuth2Request& request);
  // As HandleResponse for a redirect whose parameters a listener has already taken apart.
  bool HandleRedirect(const OAuth2RedirectValues& values, TElOAuth2Request& request);

  // The parameters of a query (or fragment) text without its leading "?": name=value pairs
  // separated by "&", each percent-decoded ("+" stays "+"); the first of a repeated name counts.
  static OAuth2RedirectValues ParseQueryValues(std::string_view text);
  // 32 random bytes in URL-safe Base64 without padding (43 characters): PKCE verifiers, states.
  static std::string RandomUrlSafeValue();

 private:
  void ResetResults();
  void InterpretRedirect(const OAuth2RedirectValues& values);
  void InterpretTokenResponse(const std::vector<std::string>& headerLines, std::string_view body);
  void BuildCodeExchangeRequest(TElOAuth2Request& request) const;
  // The token endpoint's headers; "Content-Length" is added by FinishPost.
  void StartPost(TElOAuth2Request& request) const;
  void FinishPost(TElOAuth2Request& request, std::string body) const;
  void AppendExtraParameters(std::string& text) const;

  std::vector<std::pair<std::string, std::string>> extraParameters_;
};

}  // namespace vandrel
