#pragma once
// The browser sign-in of the services that authorise through OAuth 2.0 (Google Drive, OneDrive,
// Dropbox), one flow for the explorer and the command line. From a service code it takes the
// service's sign-in settings (its row of one table here, with the client identity and the hosts
// from CloudExplorer.conf), builds the engine for the authorisation code with an S256 PKCE
// challenge and a random state, hands the authorisation address to the caller (who opens the
// browser or shows it), waits for the browser's redirect on the loopback listener, and trades the
// code for tokens through the request pipeline.
//
// A host setting is a base address; one without a scheme is https. Plain http is taken only for a
// loopback address (a local test server): the real services are always reached over https, with
// their certificates checked by the transport. Tokens are never logged.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/HTTPSClient.h"
#include "storage/OAuth2Client.h"
#include "storage/OAuthLoopbackListener.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

namespace OAuthSignInErrorCodes {
inline constexpr int Interrupted = 129042;          // "Operation interrupted by user": cancelled
inline constexpr int AuthorizationFailed = 129052;  // "Authorization failed"
}  // namespace OAuthSignInErrorCodes

// One service's sign-in as the engine needs it.
struct OAuthServiceSettings {
  TServiceCode Service = TServiceCode::None;
  std::string ClientId;
  std::string ClientSecret;  // may be empty
  std::string AuthorizeEndpoint;
  std::string TokenEndpoint;
  std::string Scope;  // empty: none sent
  std::vector<std::pair<std::string, std::string>> ExtraParameters;
  bool RefreshTokenRequired = false;  // the connection lives on its refresh token
};

// How a service's "error" answer to an authorisation reads to the user, whatever shows it.
enum class TSignInRefusal {
  Denied,       // "access_denied": the user refused in the browser
  Unavailable,  // "temporarily_unavailable", "server_error": worth trying again later
  Refused,      // any other: the service refused the request itself
};
TSignInRefusal SignInRefusalOf(std::string_view error);

// True for the services that sign in through the browser.
bool SignsInThroughBrowser(TServiceCode service);
// True where a connection lives on its refresh token (a sign-in without one cannot be kept).
bool SignInNeedsRefreshToken(TServiceCode service);

// The sign-in settings of `service` from the build configuration. std::invalid_argument for a
// service that does not sign in through the browser; EElDataStorageError naming the setting when
// the client identity or a host is missing, or a host is plain http on a non-loopback address.
OAuthServiceSettings SignInSettings(TServiceCode service);

class OAuthSignIn {
 public:
  // Called with the authorisation address once the listener waits for the browser.
  using ShowAddressFunc = std::function<void(const std::string& address)>;

  // Reads the service's settings (raises as SignInSettings). `transport` serves the token request
  // (none: the real network).
  explicit OAuthSignIn(TServiceCode service, std::unique_ptr<HttpTransport> transport = nullptr);
  explicit OAuthSignIn(OAuthServiceSettings settings, std::unique_ptr<HttpTransport> transport = nullptr);
  OAuthSignIn(const OAuthSignIn&) = delete;
  OAuthSignIn& operator=(const OAuthSignIn&) = delete;

  // The whole sign-in with a listener of its own on `port` (the [OAuth] RedirectPort setting when
  // negative; 0 takes any free port). Raises EElOAuthListenerError when the port cannot be opened
  // (before `showAddress` is called), EElOAuth2ServerError when the service refused (ErrorName
  // "access_denied" when the user did), EElDataStorageError 129042 after Cancel, 129052 when the
  // service gave no refresh token where the connection needs one, and what the token request
  // raises.
  ServiceCredentials Run(const ShowAddressFunc& showAddress, int port = -1);

  // The two halves for a caller that receives the redirect itself (the authorization dialog):
  // Begin gives the address to open for the redirect address of `port` and the state the
  // redirect must carry; Complete trades the redirect's code for tokens and raises as Run does.
  std::string Begin(int port = -1);
  const std::string& State() const { return engine_.StateValue; }
  ServiceCredentials Complete(const OAuthRedirect& redirect);

  // Ends the wait for the browser or the token request at once. Any thread, not a signal handler.
  void Cancel();

  const OAuthServiceSettings& Settings() const { return settings_; }

 private:
  std::string BuildAddress(const std::string& redirectUri);
  [[noreturn]] static void RaiseInterrupted();

  OAuthServiceSettings settings_;
  TElOAuth2Client engine_;
  TElHTTPSClient client_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  OAuthLoopbackListener* listener_ = nullptr;  // while Run waits
};

}  // namespace vandrel
