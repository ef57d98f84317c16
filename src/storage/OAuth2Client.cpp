#include "storage/OAuth2Client.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "storage/Digest.h"
#include "storage/HeaderLines.h"
#include "storage/PercentEncoding.h"
#include "store/Base64.h"

namespace vandrel {
namespace {

using nlohmann::json;

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded;charset=utf-8";
constexpr std::string_view kStateMismatch = "Invalid state parameter value";
constexpr std::string_view kNoLocation = "No Location field in the response";
constexpr std::string_view kNoResultData = "No authorization result data";

// The content types a token reply may carry.
constexpr std::string_view kJsonMediaTypes[] = {"application/js", "application/json", "application/javascript",
                                                "application/x-javascript", "text/javascript"};

TElOAuth2Client::TimePoint InOneYear() {
  return std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
}

void AppendParameter(std::string& text, std::string_view name, std::string_view value) {
  if (!text.empty() && text.back() != '?') text += '&';
  text += PercentEncode(name);
  text += '=';
  text += PercentEncode(value);
}

void SetHeader(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
  std::string line = std::string(name) + ": " + std::string(value);
  for (auto& existing : lines) {
    if (existing.size() > name.size() && existing[name.size()] == ':' &&
        StartsWithIgnoreCase(existing, name)) {
      existing = std::move(line);
      return;
    }
  }
  lines.push_back(std::move(line));
}

std::string UrlSafeBase64(std::string_view bytes) {
  std::string text = Base64Encode(bytes);
  text.erase(std::remove(text.begin(), text.end(), '='), text.end());
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

[[noreturn]] void RaiseInvalid(std::string_view detail) { throw EElOAuth2Error::InvalidResponse(std::string(detail)); }

std::string ValueOf(const OAuth2RedirectValues& values, const std::string& name) {
  const auto found = values.find(name);
  return found == values.end() ? std::string() : found->second;
}

// The status code of "HTTP/1.1 302 Found"; 0 when there is none.
int StatusOf(std::string_view statusLine) {
  const auto space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  return std::atoi(std::string(statusLine.substr(space + 1, 3)).c_str());
}

// The address a redirect reply or a captured browser request points at.
std::string RedirectAddressOf(const std::vector<std::string>& headerLines) {
  if (headerLines.empty()) RaiseInvalid(kNoLocation);
  const std::string_view first = headerLines.front();
  if (first.rfind("HTTP/1.", 0) == 0) {
    const int status = StatusOf(first);
    if (status != 302)
      throw EElOAuth2Error("Invalid HTTP response code received (" + std::to_string(status) + ") while 302 expected",
                           OAuth2ErrorCodes::WrongRedirectStatus);
    const std::vector<std::string> headers(std::next(headerLines.begin()), headerLines.end());
    const auto location = FindHeader(headers, "Location");
    if (!location) RaiseInvalid(kNoLocation);
    return *location;
  }
  if (first.rfind("GET ", 0) == 0) {
    const std::string_view rest = first.substr(4);
    const auto lastBlank = rest.rfind(' ');
    return std::string(TrimBlanks(lastBlank == std::string_view::npos ? rest : rest.substr(0, lastBlank)));
  }
  return {};
}

// A JSON member that must be a string when present: its value, or nothing when absent or null.
std::optional<std::string> OptionalString(const json& root, const char* name, std::string_view wrongType) {
  const auto found = root.find(name);
  if (found == root.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) RaiseInvalid(wrongType);
  return found->get<std::string>();
}

std::string RequiredString(const json& root, const char* name, std::string_view missing, std::string_view wrongType) {
  auto value = OptionalString(root, name, wrongType);
  if (!value) RaiseInvalid(missing);
  return std::move(*value);
}

}  // namespace

TElOAuth2Client::TElOAuth2Client() : ValidUntil(InOneYear()) {}

std::string TElOAuth2Client::RandomUrlSafeValue() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw EElOAuth2Error("No random bytes could be drawn for the sign-in");
  return UrlSafeBase64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void TElOAuth2Client::UseCodeFlowWithPkce() {
  FlowKind = TElOAuth2Flow::ofAuthorizationCode;
  PkceMode = TElOAuth2PkceMode::pmS256;
  StateValue = RandomUrlSafeValue();
}

void TElOAuth2Client::SetExtraParameter(const std::string& name, const std::string& value) {
  if (name.empty())
    throw EElOAuth2Error("Name of custom parameter must not be empty", OAuth2ErrorCodes::EmptyParameterName);
  const auto found = std::find_if(extraParameters_.begin(), extraParameters_.end(),
                                  [&](const auto& parameter) { return parameter.first == name; });
  if (value.empty()) {
    if (found != extraParameters_.end()) extraParameters_.erase(found);
  } else if (found != extraParameters_.end()) {
    found->second = value;
  } else {
    extraParameters_.emplace_back(name, value);
  }
}

void TElOAuth2Client::AppendExtraParameters(std::string& text) const {
  for (const auto& [name, value] : extraParameters_) AppendParameter(text, name, value);
}

void TElOAuth2Client::ResetResults() {
  BearerToken.clear();
  IdentityToken.clear();
  PkceVerifier.clear();
  Authorized = false;
  ValidUntil = InOneYear();
  LifetimeSeconds = 0;
  AuthCode.clear();
  RenewalToken.clear();
  BearerTokenKind.clear();
}

void TElOAuth2Client::StartPost(TElOAuth2Request& request) const {
  request.RequestMethod = TElOAuth2RequestMethod::rmPost;
  request.RequestURL = TokenEndpoint;
  SetHeader(request.RequestHeaders, "Content-Type", kFormContentType);
  if (!CacheControlValue.empty()) SetHeader(request.RequestHeaders, "Cache-Control", CacheControlValue);
}

void TElOAuth2Client::FinishPost(TElOAuth2Request& request, std::string body) const {
  AppendExtraParameters(body);
  SetHeader(request.RequestHeaders, "Content-Length", std::to_string(body.size()));
  request.RequestBody = std::move(body);
}

void TElOAuth2Client::BuildAuthorizationRequest(TElOAuth2Request& request) {
  request.Clear();
  ResetResults();
  switch (FlowKind) {
    case TElOAuth2Flow::ofAuthorizationCode:
    case TElOAuth2Flow::ofImplicit: {
      const bool code = FlowKind == TElOAuth2Flow::ofAuthorizationCode;
      std::string url = AuthEndpoint + (AuthEndpoint.find('?') == std::string::npos ? "?" : "&");
      AppendParameter(url, "response_type", code ? "code" : "token");
      AppendParameter(url, "client_id", AppClientId);
      if (!ReturnURI.empty()) AppendParameter(url, "redirect_uri", ReturnURI);
      if (!RequestedScope.empty()) AppendParameter(url, "scope", RequestedScope);
      if (!StateValue.empty()) AppendParameter(url, "state", StateValue);
      if (code && PkceMode != TElOAuth2PkceMode::pmNone) {
        PkceVerifier = RandomUrlSafeValue();
        if (PkceMode == TElOAuth2PkceMode::pmPlain) {
          AppendParameter(url, "code_challenge", PkceVerifier);
        } else {
          AppendParameter(url, "code_challenge", UrlSafeBase64(ToString(Digest(DigestAlgorithm::SHA256, PkceVerifier))));
          AppendParameter(url, "code_challenge_method", "S256");
        }
      }
      AppendExtraParameters(url);
      request.RequestMethod = TElOAuth2RequestMethod::rmUserAgent;
      request.RequestURL = std::move(url);
      return;
    }
    case TElOAuth2Flow::ofPassword:
    case TElOAuth2Flow::ofClientCredentials: {
      StartPost(request);
      if (!ClientAuthInBody && !AppClientId.empty())
        SetHeader(request.RequestHeaders, "Authorization", "Basic " + Base64Encode(AppClientId + ":" + AppClientSecret));
      std::string body;
      if (FlowKind == TElOAuth2Flow::ofPassword) {
        AppendParameter(body, "grant_type", "password");
        AppendParameter(body, "username", OwnerUserName);
        AppendParameter(body, "password", OwnerPassword);
      } else {
        AppendParameter(body, "grant_type", "client_credentials");
      }
      if (ClientAuthInBody) {
        if (!AppClientId.empty()) AppendParameter(body, "client_id", AppClientId);
        if (!AppClientSecret.empty()) AppendParameter(body, "client_secret", AppClientSecret);
      }
      if (!RequestedScope.empty()) AppendParameter(body, "scope", RequestedScope);
      FinishPost(request, std::move(body));
      return;
    }
  }
}

void TElOAuth2Client::BuildCodeExchangeRequest(TElOAuth2Request& request) const {
  StartPost(request);
  std::string body;
  AppendParameter(body, "grant_type", "authorization_code");
  AppendParameter(body, "code", AuthCode);
  AppendParameter(body, "redirect_uri", ReturnURI);
  if (!AppClientId.empty()) {
    AppendParameter(body, "client_id", AppClientId);
    if (!AppClientSecret.empty()) AppendParameter(body, "client_secret", AppClientSecret);
  }
  if (!StateValue.empty()) AppendParameter(body, "state", StateValue);
  if (!PkceVerifier.empty()) AppendParameter(body, "code_verifier", PkceVerifier);
  FinishPost(request, std::move(body));
}

void TElOAuth2Client::BuildRefreshRequest(TElOAuth2Request& request) {
  request.Clear();
  if (RenewalToken.empty())
    throw EElOAuth2Error("No refresh token returned by authorization server", OAuth2ErrorCodes::NoRefreshToken);
  BearerToken.clear();
  Authorized = false;
  LifetimeSeconds = 0;
  ValidUntil = InOneYear();
  BearerTokenKind.clear();
  StartPost(request);
  std::string body;
  AppendParameter(body, "grant_type", "refresh_token");
  AppendParameter(body, "refresh_token", RenewalToken);
  if (!AppClientId.empty()) {
    AppendParameter(body, "client_id", AppClientId);
    if (!AppClientSecret.empty()) AppendParameter(body, "client_secret", AppClientSecret);
  }
  FinishPost(request, std::move(body));
}

OAuth2RedirectValues TElOAuth2Client::ParseQueryValues(std::string_view text) {
  OAuth2RedirectValues values;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view pair = text.substr(0, end);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && equals > 0)
      values.emplace(PercentDecode(pair.substr(0, equals)), PercentDecode(pair.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return values;
}

bool TElOAuth2Client::HandleResponse(const std::vector<std::string>& headerLines, std::string_view body,
                                     TElOAuth2Request& request) {
  request.Clear();
  if (!RenewalToken.empty()) {
    // A refresh reply: a reply without a new refresh token leaves none here.
    RenewalToken.clear();
    InterpretTokenResponse(headerLines, body);
    Authorized = true;
    return true;
  }
  const bool awaitsRedirect = FlowKind == TElOAuth2Flow::ofImplicit ||
                              (FlowKind == TElOAuth2Flow::ofAuthorizationCode && AuthCode.empty());
  if (awaitsRedirect) {
    const std::string address = RedirectAddressOf(headerLines);
    std::string_view result;
    if (FlowKind == TElOAuth2Flow::ofImplicit) {
      const auto hash = address.find('#');
      if (hash != std::string::npos) result = std::string_view(address).substr(hash + 1);
    } else {
      const auto question = address.find('?');
      if (question != std::string::npos)
        result = std::string_view(address).substr(question + 1, address.find('#', question) - question - 1);
    }
    return HandleRedirect(ParseQueryValues(result), request);
  }
  AuthCode.clear();
  InterpretTokenResponse(headerLines, body);
  Authorized = true;
  return true;
}

bool TElOAuth2Client::HandleRedirect(const OAuth2RedirectValues& values, TElOAuth2Request& request) {
  request.Clear();
  const bool awaitsRedirect =
      RenewalToken.empty() && (FlowKind == TElOAuth2Flow::ofImplicit ||
                               (FlowKind == TElOAuth2Flow::ofAuthorizationCode && AuthCode.empty()));
  if (!awaitsRedirect) RaiseInvalid("no authorization is waiting for a redirect");
  InterpretRedirect(values);
  if (FlowKind == TElOAuth2Flow::ofImplicit) {
    Authorized = true;
    return true;
  }
  BuildCodeExchangeRequest(request);
  return false;
}

void TElOAuth2Client::InterpretRedirect(const OAuth2RedirectValues& values) {
  if (values.empty()) RaiseInvalid(kNoResultData);
  if (!StateValue.empty() && ValueOf(values, "state") != StateValue)
    throw EElOAuth2Error(std::string(kStateMismatch), OAuth2ErrorCodes::StateMismatch);
  if (values.count("error"))
    throw EElOAuth2ServerError(ValueOf(values, "error"), ValueOf(values, "error_description"),
                               ValueOf(values, "error_uri"), ValueOf(values, "state"));
  // Nothing to trade for tokens: refused here rather than sent to the token endpoint empty.
  const bool code = FlowKind == TElOAuth2Flow::ofAuthorizationCode;
  if (code && ValueOf(values, "code").empty()) RaiseInvalid("No authorization code returned by authorization server");
  if (!code && ValueOf(values, "access_token").empty()) RaiseInvalid("No access token returned by authorization server");

  const auto take = [&](const char* name, std::string& field) {
    if (std::string value = ValueOf(values, name); !value.empty()) field = std::move(value);
  };
  take("code", AuthCode);
  take("access_token", BearerToken);
  take("token_type", BearerTokenKind);
  take("refresh_token", RenewalToken);
  take("scope", RequestedScope);
  const std::string expires = ValueOf(values, "expires_in");
  char* end = nullptr;
  const long long seconds = std::strtoll(expires.c_str(), &end, 10);
  LifetimeSeconds = (!expires.empty() && end && *end == '\0' && seconds > 0) ? seconds : 0;
  if (LifetimeSeconds > 0) ValidUntil = std::chrono::system_clock::now() + std::chrono::seconds(LifetimeSeconds);
}

void TElOAuth2Client::InterpretTokenResponse(const std::vector<std::string>& headerLines, std::string_view body) {
  const auto contentType = FindHeader(headerLines, "Content-Type");
  if (!contentType) RaiseInvalid("No content type specified in the response header");
  const std::string mediaType(TrimBlanks(std::string_view(*contentType).substr(0, contentType->find(';'))));
  if (std::none_of(std::begin(kJsonMediaTypes), std::end(kJsonMediaTypes),
                   [&](std::string_view known) { return EqualsIgnoreCase(mediaType, known); }))
    RaiseInvalid(mediaType);

  json root;
  try {
    root = json::parse(body);
  } catch (const json::parse_error& error) {
    // The parser's own text quotes the reply; only the place is kept, as the reply may hold a token.
    RaiseInvalid("the reply is not JSON (byte " + std::to_string(error.byte) + ")");
  }
  if (!root.is_object()) RaiseInvalid("JSON root entity must be an object");

  // Token endpoints seldom echo the state; one that does must echo it unchanged.
  if (!StateValue.empty() && root.contains("state")) {
    const json& state = root["state"];
    if (!state.is_string() || state.get<std::string>() != StateValue) RaiseInvalid(kStateMismatch);
  }

  if (root.contains("error")) {
    const json& error = root["error"];
    if (error.is_null()) RaiseInvalid("No error specifier received");
    if (!error.is_string()) RaiseInvalid("Invalid error specified value type");
    const auto description = OptionalString(root, "error_description", "Invalid error description value type");
    const auto uri = OptionalString(root, "error_uri", "Invalid error URI value type");
    throw EElOAuth2ServerError(error.get<std::string>(), description.value_or(""), uri.value_or(""), StateValue);
  }

  std::string accessToken = RequiredString(root, "access_token", "No access token returned by authorization server",
                                           "Invalid access token value type");
  std::string tokenType = RequiredString(root, "token_type", "No token type returned by authorization server",
                                         "Invalid token type value type");
  std::optional<long long> lifetime;
  if (const auto expires = root.find("expires_in"); expires != root.end() && !expires->is_null()) {
    if (!expires->is_number()) RaiseInvalid("Invalid expires value type");
    lifetime = expires->get<long long>();
  }
  auto refreshToken = OptionalString(root, "refresh_token", "Invalid refresh token value type");
  auto scope = OptionalString(root, "scope", "Invalid scope value type");

  BearerToken = std::move(accessToken);
  BearerTokenKind = std::move(tokenType);
  if (lifetime) {
    LifetimeSeconds = *lifetime;
    ValidUntil = std::chrono::system_clock::now() + std::chrono::seconds(LifetimeSeconds);
  }
  if (refreshToken) RenewalToken = std::move(*refreshToken);
  if (scope) RequestedScope = std::move(*scope);
  if (const auto id = root.find("id_token"); id != root.end() && id->is_string()) IdentityToken = id->get<std::string>();
}

}  // namespace vandrel
