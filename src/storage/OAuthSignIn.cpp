#include "storage/OAuthSignIn.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "storage/JsonRestCall.h"
#include "storage/OAuth2TokenCall.h"
#include "storage/RequestPipeline.h"
#include "storage/StorageLog.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// Where one service's sign-in settings come from: the section and keys of CloudExplorer.conf,
// and the endpoint paths, scope and extra parameters the service publishes.
struct SignInRow {
  TServiceCode Service;
  const char* Section;
  const char* ClientIdKey;
  const char* ClientSecretKey;
  const char* AuthorizeHostKey;
  const char* AuthorizePath;
  const char* TokenHostKey;
  const char* TokenPath;
  const char* Scope;     // sent as it is; nullptr: none
  const char* ScopeKey;  // the scope is the setting of this key instead; nullptr: none
  std::array<std::pair<const char*, const char*>, 2> Extra;  // {nullptr, nullptr}: none
  bool RefreshTokenRequired;  // the connection keeps the refresh token, not the access token
};

constexpr std::array<SignInRow, 3> kSignIns = {{
    {TServiceCode::GoogleDrive, "GoogleDrive", "ClientId", "ClientSecret", "AccountsHost", "/o/oauth2/auth",
     // The service hands out a refresh token only when the user is asked for consent; a first
     // sign-in asks anyway, but a later one (a refused or lost token) would come back without it.
     // The program signs in only when it holds no usable refresh token, so every sign-in asks.
     "AccountsHost", "/o/oauth2/token", nullptr, "Scope", {{{"access_type", "offline"}, {"prompt", "consent"}}}, true},
    {TServiceCode::OneDrive, "OneDrive", "ClientId", "ClientSecret", "LoginHost", "/common/oauth2/v2.0/authorize",
     "LoginHost", "/common/oauth2/v2.0/token", "files.readwrite.all offline_access", nullptr, {}, true},
    // Without "offline" the service hands out a short-lived access token and nothing to renew it.
    {TServiceCode::Dropbox, "Dropbox", "AppKey", "AppSecret", "WebHost", "/oauth2/authorize", "ApiHost",
     "/oauth2/token", nullptr, nullptr, {{{"token_access_type", "offline"}}}, false},
}};

const SignInRow* FindRow(TServiceCode service) {
  const auto found = std::find_if(kSignIns.begin(), kSignIns.end(), [service](const SignInRow& row) {
    return row.Service == service;
  });
  return found == kSignIns.end() ? nullptr : &*found;
}

std::string RequiredSetting(const char* section, const char* key) {
  std::string value = BuildConfig::Value(section, key);
  if (value.empty()) throw EElDataStorageError("No client identity is set in [" + std::string(section) + "] " + key);
  return value;
}

}  // namespace

TSignInRefusal SignInRefusalOf(std::string_view error) {
  const std::string name = LowerCase(error);
  if (name == "access_denied") return TSignInRefusal::Denied;
  if (name == "temporarily_unavailable" || name == "server_error") return TSignInRefusal::Unavailable;
  return TSignInRefusal::Refused;
}

bool SignsInThroughBrowser(TServiceCode service) { return FindRow(service) != nullptr; }

bool SignInNeedsRefreshToken(TServiceCode service) {
  const SignInRow* row = FindRow(service);
  return row && row->RefreshTokenRequired;
}

OAuthServiceSettings SignInSettings(TServiceCode service) {
  const SignInRow* row = FindRow(service);
  if (!row) throw std::invalid_argument("This service does not sign in through the browser");
  OAuthServiceSettings settings;
  settings.Service = service;
  settings.ClientId = RequiredSetting(row->Section, row->ClientIdKey);
  settings.ClientSecret = BuildConfig::Value(row->Section, row->ClientSecretKey);
  settings.AuthorizeEndpoint = JsonRestCall::BaseAddressSetting(row->Section, row->AuthorizeHostKey) + row->AuthorizePath;
  settings.TokenEndpoint = JsonRestCall::BaseAddressSetting(row->Section, row->TokenHostKey) + row->TokenPath;
  if (row->Scope) settings.Scope = row->Scope;
  if (row->ScopeKey) settings.Scope = BuildConfig::Value(row->Section, row->ScopeKey);
  for (const auto& [name, value] : row->Extra)
    if (name) settings.ExtraParameters.emplace_back(name, value);
  settings.RefreshTokenRequired = SignInNeedsRefreshToken(service);
  return settings;
}

OAuthSignIn::OAuthSignIn(TServiceCode service, std::unique_ptr<HttpTransport> transport)
    : OAuthSignIn(SignInSettings(service), std::move(transport)) {}

OAuthSignIn::OAuthSignIn(OAuthServiceSettings settings, std::unique_ptr<HttpTransport> transport)
    : settings_(std::move(settings)), client_(std::move(transport)) {
  engine_.AuthEndpoint = settings_.AuthorizeEndpoint;
  engine_.TokenEndpoint = settings_.TokenEndpoint;
  engine_.AppClientId = settings_.ClientId;
  engine_.AppClientSecret = settings_.ClientSecret;
  engine_.RequestedScope = settings_.Scope;
  for (const auto& [name, value] : settings_.ExtraParameters) engine_.SetExtraParameter(name, value);
}

void OAuthSignIn::RaiseInterrupted() {
  throw EElDataStorageError(DataStorageMessages::Interrupted, OAuthSignInErrorCodes::Interrupted);
}

std::string OAuthSignIn::BuildAddress(const std::string& redirectUri) {
  engine_.ReturnURI = redirectUri;
  TElOAuth2Request request;
  engine_.BuildAuthorizationRequest(request);
  return request.RequestURL;
}

std::string OAuthSignIn::Begin(int port) {
  engine_.UseCodeFlowWithPkce();  // a fresh state for every attempt
  return BuildAddress(OAuthLoopbackListener::RedirectUriFor(port < 0 ? OAuthLoopbackListener::ConfiguredPort() : port));
}

ServiceCredentials OAuthSignIn::Run(const ShowAddressFunc& showAddress, int port) {
  engine_.UseCodeFlowWithPkce();
  OAuthLoopbackListener listener(engine_.StateValue, port);
  // While the wait lasts, Cancel reaches the listener.
  struct Watched {
    OAuthSignIn& self;
    ~Watched() {
      const std::lock_guard lock(self.mutex_);
      self.listener_ = nullptr;
    }
  };
  OAuthRedirect redirect;
  {
    {
      const std::lock_guard lock(mutex_);
      if (cancelled_) RaiseInterrupted();
      listener_ = &listener;
    }
    const Watched watched{*this};
    const std::string address = BuildAddress(listener.RedirectUri());
    StorageLog()->info("OAuthSignIn: waiting for the browser's authorization ({})",
                       std::string(ServiceWord(settings_.Service)));
    if (showAddress) showAddress(address);
    redirect = listener.Wait();
  }
  listener.Stop();  // the browser has had its page
  return Complete(redirect);
}

ServiceCredentials OAuthSignIn::Complete(const OAuthRedirect& redirect) {
  if (cancelled_ || (redirect.Outcome != OAuthRedirect::TOutcome::Code &&
                     redirect.Outcome != OAuthRedirect::TOutcome::ServiceError))
    RaiseInterrupted();
  TElOAuth2Request request;
  // The engine checks the state once more and raises the service's error as its own.
  if (engine_.HandleResponse({redirect.RequestLine()}, {}, request) ||
      request.RequestMethod != TElOAuth2RequestMethod::rmPost)
    throw EElDataStorageError("Authorization failed", OAuthSignInErrorCodes::AuthorizationFailed);
  RequestPipeline pipeline(client_);
  pipeline.CancelFlag = &cancelled_;
  if (!SendOAuth2TokenRequest(engine_, pipeline, request) || engine_.BearerToken.empty())
    throw EElDataStorageError("Authorization failed", OAuthSignInErrorCodes::AuthorizationFailed);
  // Stored without one, the connection would be signed out at its first use. A service that
  // remembers an earlier consent may leave it out.
  if (settings_.RefreshTokenRequired && engine_.RenewalToken.empty())
    throw EElDataStorageError(
        "Authorization failed: the service gave no refresh token, so the sign-in cannot be kept. Withdraw the "
        "program's access in the account's settings and sign in again",
        OAuthSignInErrorCodes::AuthorizationFailed);

  ServiceCredentials credentials;
  credentials.Service = settings_.Service;
  credentials.AccessToken = engine_.BearerToken;
  credentials.RefreshToken = engine_.RenewalToken;
  credentials.Expires = engine_.ValidUntil;
  StorageLog()->info("OAuthSignIn: authorized ({})", std::string(ServiceWord(settings_.Service)));
  return credentials;
}

void OAuthSignIn::Cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (listener_) listener_->Cancel();
  client_.Abort();
}

}  // namespace vandrel
