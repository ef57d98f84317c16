// The sign-in flow of the three browser sign-in services against the local authorization server,
// with the test browser in place of the user's.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "storage/OAuth2Error.h"
#include "storage/OAuthSignIn.h"
#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"
#include "support/SignInServices.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::AuthorizationServer;
using test::TestBrowser;

// What each service's authorisation address carries besides the common parameters.
struct ServiceCase {
  // A reference to a test::k...SignIn description, so every case must refer to an object that
  // outlives the suite.
  const test::SignInService& service;
  std::string scope;  // as sent, encoded; empty: none sent
  // Compared with the text after the last '&' of the authorize query.
  std::string last;   // the last parameter of the address: the service's extra one, if any
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.service.Word; }

class SignInFixture {
 protected:
  // The server uses the service's own authorize and token paths, and SignInSettingsAt gives the
  // overrides that point that service's settings at the server. The Drive scope is set for every
  // service, but only the Drive case expects it in the query.
  explicit SignInFixture(const test::SignInService& service)
      : server("app-id", "app-secret", service.AuthorizePath, service.TokenPath) {
    server.Start();
    for (const auto& line : test::SignInSettingsAt(service, server.BaseUrl()))
      BuildConfig::Override(line.Section, line.Key, line.Value);
    BuildConfig::Override("GoogleDrive", "Scope", "drive-scope");
  }
  // Clears the overrides so the next fixture starts from the shipped settings.
  ~SignInFixture() { BuildConfig::ClearOverrides(); }

  // Opens the address in the test browser, as the user's would after consent.
  static void Browse(const std::string& address) { TestBrowser::Open(address); }

  AuthorizationServer server;
};

class EveryService : public SignInFixture, public ::testing::TestWithParam<ServiceCase> {
 protected:
  // The fixture base is built from the parameter, so the server is set up for the case's service
  // before the test body runs.
  EveryService() : SignInFixture(GetParam().service) {}
};

TEST_P(EveryService, SignsInWithPkceAndGivesTheTokens) {
  const ServiceCase& c = GetParam();
  OAuthSignIn signIn(c.service.Code);
  const auto before = std::chrono::system_clock::now();
  // Browse is the function that receives the address to show. A port of 0 is passed as the
  // redirect port.
  const ServiceCredentials tokens = signIn.Run(Browse, 0);
  EXPECT_EQ(tokens.Service, c.service.Code);
  EXPECT_TRUE(server.IsAccessToken(tokens.AccessToken)) << server.LastTokenRefusal();
  EXPECT_TRUE(server.IsRefreshToken(tokens.RefreshToken));
  // The expiry must fall between one hour after the sign-in started and one hour after it ended.
  EXPECT_GE(tokens.Expires, before + 3600s);
  EXPECT_LE(tokens.Expires, std::chrono::system_clock::now() + 3600s);

  const std::string query = server.LastAuthorizeQuery();
  // Requiring '&' on both sides means the scope must have exactly this value and be neither the
  // first nor the last parameter.
  if (c.scope.empty())
    EXPECT_EQ(query.find("scope="), std::string::npos) << query;
  else
    EXPECT_NE(query.find("&scope=" + c.scope + "&"), std::string::npos) << query;
  // This is the last parameter of the query. OneDrive has no extra parameter, so its last one is
  // the PKCE method.
  EXPECT_EQ(query.substr(query.rfind('&') + 1), c.last) << query;
  EXPECT_NE(query.find("&code_challenge_method=S256"), std::string::npos) << query;
  // The redirect goes to "localhost", not to 127.0.0.1.
  EXPECT_NE(query.find("redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos) << query;
  ASSERT_EQ(server.TokenRequestBodies().size(), 1u);
  EXPECT_NE(server.TokenRequestBodies()[0].find("grant_type=authorization_code"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    SignIn, EveryService,
    ::testing::Values(ServiceCase{test::kDropboxSignIn, "", "token_access_type=offline"},
                      ServiceCase{test::kGoogleDriveSignIn, "drive-scope", "prompt=consent"},
                      ServiceCase{test::kOneDriveSignIn, "files.readwrite.all%20offline_access",
                                  "code_challenge_method=S256"}),
    [](const auto& info) { return std::string(info.param.service.Word); });

class DropboxSignIn : public SignInFixture, public ::testing::Test {
 protected:
  DropboxSignIn() : SignInFixture(test::kDropboxSignIn) {}
};

// A connection that lives on its refresh token is not signed in without one; Dropbox keeps its
// access token and does without.
TEST_P(EveryService, NoRefreshTokenFailsWhereTheConnectionNeedsOne) {
  // With the server issuing no refresh tokens, a service whose KeepsRefreshToken is false still
  // signs in with its access token. Every other service must fail with AuthorizationFailed and a
  // message saying "no refresh token".
  server.GiveRefreshTokens(false);
  OAuthSignIn signIn(GetParam().service.Code);
  if (!GetParam().service.KeepsRefreshToken) {
    EXPECT_TRUE(server.IsAccessToken(signIn.Run(Browse, 0).AccessToken));
    return;
  }
  try {
    signIn.Run(Browse, 0);
    FAIL() << "signed in without a refresh token";
  } catch (const EElDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), OAuthSignInErrorCodes::AuthorizationFailed);
    EXPECT_NE(std::string(e.what()).find("no refresh token"), std::string::npos) << e.what();
  }
}

class GoogleDriveSignIn : public SignInFixture, public ::testing::Test {
 protected:
  GoogleDriveSignIn() : SignInFixture(test::kGoogleDriveSignIn) {}
};

// The service hands out a refresh token only when the user is asked for consent, and remembers a
// consent given: a sign-in after the first (a refused token, a reconnect) asks again, or it would
// end without the token the connection lives on.
TEST_F(GoogleDriveSignIn, EverySignInAsksForConsentSoARefreshTokenComesBack) {
  // Two rounds against a server that issues a refresh token only at consent. Each round must get a
  // refresh token, and its query must ask for offline access followed by prompt=consent.
  server.RefreshTokenOnlyAtConsent(true);
  for (int round = 0; round < 2; ++round) {
    OAuthSignIn signIn(TServiceCode::GoogleDrive);
    const ServiceCredentials tokens = signIn.Run(Browse, 0);
    EXPECT_TRUE(server.IsRefreshToken(tokens.RefreshToken)) << "sign-in " << round + 1;
    const std::string query = server.LastAuthorizeQuery();
    EXPECT_NE(query.find("&access_type=offline&prompt=consent"), std::string::npos) << query;
  }
}

// The denied consent surfaces as an OAuth2 server error with AccessDenied and the name
// "access_denied". No token request is made.
TEST_F(DropboxSignIn, RefusedConsentIsTheServiceErrorAndAsksForNoToken) {
  server.DenyConsent();
  OAuthSignIn signIn(TServiceCode::Dropbox);
  try {
    signIn.Run(Browse, 0);
    FAIL() << "a refused consent gave tokens";
  } catch (const EElOAuth2ServerError& e) {
    EXPECT_EQ(e.ErrorCode(), OAuth2ErrorCodes::AccessDenied);
    EXPECT_EQ(e.ErrorName(), "access_denied");
  }
  EXPECT_TRUE(server.TokenRequestBodies().empty());
}

TEST_F(DropboxSignIn, CancelEndsTheWaitAndFreesThePort) {
  OAuthSignIn signIn(TServiceCode::Dropbox);
  std::string shown;
  std::thread user;
  // The show callback starts a thread that cancels after 100 ms. That thread holds `signIn` by
  // reference, so it is joined after Run returns and before `signIn` goes away.
  const auto cancelLater = [&](const std::string& address) {
    shown = address;
    user = std::thread([&signIn] {
      std::this_thread::sleep_for(100ms);
      signIn.Cancel();
    });
  };
  try {
    signIn.Run(cancelLater, 0);
    // ADD_FAILURE is used instead of FAIL so the test continues to the join below; otherwise a
    // still-joinable std::thread would be destroyed.
    ADD_FAILURE() << "a cancelled sign-in gave tokens";
  } catch (const EElDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), OAuthSignInErrorCodes::Interrupted);
  }
  user.join();
  EXPECT_FALSE(shown.empty());
  // Nothing answers at the redirect address any more.
  std::smatch port;
  // The port is read from the redirect_uri in the address that was shown. After the cancel,
  // nothing may answer there.
  ASSERT_TRUE(std::regex_search(shown, port, std::regex("redirect_uri=http%3A%2F%2Flocalhost%3A([0-9]+)&")));
  EXPECT_EQ(TestBrowser::Get("http://127.0.0.1:" + port[1].str() + "/").Status, 0);
  EXPECT_TRUE(server.TokenRequestBodies().empty());
}

TEST_F(DropboxSignIn, PortInUseIsNamedBeforeAnyAddressIsShown) {
  // The holder keeps a port open under a different state. Run on that port must throw before it
  // calls the show function.
  const OAuthLoopbackListener holder("another sign-in", 0);
  const int port = holder.Port();
  OAuthSignIn signIn(TServiceCode::Dropbox);
  bool shown = false;
  try {
    signIn.Run([&](const std::string&) { shown = true; }, port);
    // ADD_FAILURE is used instead of FAIL so the `shown` check below still runs.
    ADD_FAILURE() << "signed in on a port in use";
  } catch (const EElOAuthListenerError& e) {
    EXPECT_EQ(e.Port(), port);
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
  EXPECT_FALSE(shown);
}

// The two halves, as the authorization dialog uses them.
TEST_F(DropboxSignIn, BeginAndCompleteAroundAListenerOfTheCaller) {
  // A placeholder listener finds a free port and is then stopped. Begin builds the address for
  // that port. The caller's own listener uses signIn.State() so the redirect passes its check, and
  // Complete takes the caught redirect.
  OAuthSignIn signIn(TServiceCode::Dropbox);
  OAuthLoopbackListener listener("placeholder", 0);
  const int port = listener.Port();
  // Stop releases the port so the caller's listener can bind it below.
  listener.Stop();
  const std::string address = signIn.Begin(port);
  OAuthLoopbackListener caller(signIn.State(), port);
  Browse(address);
  const ServiceCredentials tokens = signIn.Complete(caller.WaitFor(5s));
  EXPECT_TRUE(server.IsAccessToken(tokens.AccessToken)) << server.LastTokenRefusal();
}

// What a host or identity setting may be.
struct SettingCase {
  const char* name;
  std::string webHost;
  std::string appKey;
  std::string expectedAuthorize;  // empty: refused
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << c.name; }

class Settings : public ::testing::TestWithParam<SettingCase> {
 protected:
  ~Settings() override { BuildConfig::ClearOverrides(); }
};

TEST_P(Settings, HostsAreHttpsExceptOnTheLoopback) {
  const SettingCase& c = GetParam();
  BuildConfig::Override("Dropbox", "AppKey", c.appKey);
  BuildConfig::Override("Dropbox", "WebHost", c.webHost);
  BuildConfig::Override("Dropbox", "ApiHost", "https://api.example.net");
  if (c.expectedAuthorize.empty()) {
    EXPECT_THROW(SignInSettings(TServiceCode::Dropbox), EElDataStorageError);
    return;
  }
  const OAuthServiceSettings settings = SignInSettings(TServiceCode::Dropbox);
  EXPECT_EQ(settings.AuthorizeEndpoint, c.expectedAuthorize);
  EXPECT_EQ(settings.TokenEndpoint, "https://api.example.net/oauth2/token");
  EXPECT_EQ(settings.ClientId, c.appKey);
}

// In the "Https" case the trailing slash of the host does not double up before
// "/oauth2/authorize".
INSTANTIATE_TEST_SUITE_P(
    SignIn, Settings,
    ::testing::Values(SettingCase{"Https", "https://web.example.net/", "k", "https://web.example.net/oauth2/authorize"},
                      SettingCase{"NoScheme", "web.example.net", "k", "https://web.example.net/oauth2/authorize"},
                      SettingCase{"LoopbackHttp", "http://127.0.0.1:9000", "k", "http://127.0.0.1:9000/oauth2/authorize"},
                      SettingCase{"LocalhostHttp", "http://localhost:9000", "k", "http://localhost:9000/oauth2/authorize"},
                      SettingCase{"PlainHttpElsewhere", "http://web.example.net", "k", ""},
                      SettingCase{"LoopbackLookalike", "http://localhost.example.net", "k", ""},
                      SettingCase{"LoopbackAddressLookalike", "http://127.0.0.1.example.net", "k", ""},
                      SettingCase{"OtherScheme", "ftp://web.example.net", "k", ""},
                      SettingCase{"NoHost", "", "k", ""},
                      SettingCase{"NoClientIdentity", "https://web.example.net", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the three browser services sign in through the browser. Asking for sign-in settings of
// another service throws std::invalid_argument rather than a storage error.
TEST(SignInServices, OnlyTheBrowserServices) {
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::GoogleDrive));
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::OneDrive));
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::Dropbox));
  EXPECT_FALSE(SignsInThroughBrowser(TServiceCode::AmazonS3));
  EXPECT_THROW(SignInSettings(TServiceCode::Azure), std::invalid_argument);
}

}  // namespace
}  // namespace vandrel
