// The sign-in flow of the three browser sign-in services against the local authorization server,
// with the test browser in place of the user's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "storage/OAuth2Error.h"
#include "storage/OAuthSignIn.h"
#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::AuthorizationServer;
using test::TestBrowser;

// One service as the server publishes it and as the configuration names it.
struct ServiceCase {
  const char* name;
  TServiceCode service;
  const char* section;
  const char* idKey;
  const char* secretKey;
  std::vector<const char*> hostKeys;  // every host the sign-in uses, pointed at the server
  const char* authorizePath;
  const char* tokenPath;
  std::string scope;  // as sent, encoded; empty: none sent
  std::string last;   // the last parameter of the address: the service's extra one, if any
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

const ServiceCase kDropbox{"Dropbox",          TServiceCode::Dropbox, "Dropbox",        "AppKey", "AppSecret",
                           {"WebHost", "ApiHost"}, "/oauth2/authorize", "/oauth2/token", "", "token_access_type=offline"};
const ServiceCase kGoogle{"GoogleDrive",   TServiceCode::GoogleDrive, "GoogleDrive", "ClientId", "ClientSecret",
                          {"AccountsHost"}, "/o/oauth2/auth",          "/o/oauth2/token",
                          "drive-scope", "access_type=offline"};
const ServiceCase kOneDrive{"OneDrive",   TServiceCode::OneDrive, "OneDrive", "ClientId", "ClientSecret",
                            {"LoginHost"}, "/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token",
                            "files.readwrite.all%20offline_access", "code_challenge_method=S256"};

class SignInFixture {
 protected:
  explicit SignInFixture(const ServiceCase& c) : service(c), server("app-id", "app-secret", c.authorizePath, c.tokenPath) {
    server.Start();
    BuildConfig::Override(c.section, c.idKey, "app-id");
    BuildConfig::Override(c.section, c.secretKey, "app-secret");
    BuildConfig::Override("GoogleDrive", "Scope", "drive-scope");
    for (const char* key : c.hostKeys) BuildConfig::Override(c.section, key, server.BaseUrl());
  }
  ~SignInFixture() { BuildConfig::ClearOverrides(); }

  // Opens the address in the test browser, as the user's would after consent.
  static void Browse(const std::string& address) { TestBrowser::Open(address); }

  const ServiceCase& service;
  AuthorizationServer server;
};

class EveryService : public SignInFixture, public ::testing::TestWithParam<ServiceCase> {
 protected:
  EveryService() : SignInFixture(GetParam()) {}
};

TEST_P(EveryService, SignsInWithPkceAndGivesTheTokens) {
  OAuthSignIn signIn(service.service);
  const auto before = std::chrono::system_clock::now();
  const ServiceCredentials tokens = signIn.Run(Browse, 0);
  EXPECT_EQ(tokens.Service, service.service);
  EXPECT_TRUE(server.IsAccessToken(tokens.AccessToken)) << server.LastTokenRefusal();
  EXPECT_TRUE(server.IsRefreshToken(tokens.RefreshToken));
  EXPECT_GE(tokens.Expires, before + 3600s);
  EXPECT_LE(tokens.Expires, std::chrono::system_clock::now() + 3600s);

  const std::string query = server.LastAuthorizeQuery();
  if (service.scope.empty())
    EXPECT_EQ(query.find("scope="), std::string::npos) << query;
  else
    EXPECT_NE(query.find("&scope=" + service.scope + "&"), std::string::npos) << query;
  EXPECT_EQ(query.substr(query.rfind('&') + 1), service.last) << query;
  EXPECT_NE(query.find("&code_challenge_method=S256"), std::string::npos) << query;
  EXPECT_NE(query.find("redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos) << query;
  ASSERT_EQ(server.TokenRequestBodies().size(), 1u);
  EXPECT_NE(server.TokenRequestBodies()[0].find("grant_type=authorization_code"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SignIn, EveryService, ::testing::Values(kDropbox, kGoogle, kOneDrive),
                         [](const auto& info) { return std::string(info.param.name); });

class DropboxSignIn : public SignInFixture, public ::testing::Test {
 protected:
  DropboxSignIn() : SignInFixture(kDropbox) {}
};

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
  const auto cancelLater = [&](const std::string& address) {
    shown = address;
    user = std::thread([&signIn] {
      std::this_thread::sleep_for(100ms);
      signIn.Cancel();
    });
  };
  try {
    signIn.Run(cancelLater, 0);
    ADD_FAILURE() << "a cancelled sign-in gave tokens";
  } catch (const EElDataStorageError& e) {
    EXPECT_EQ(e.ErrorCode(), OAuthSignInErrorCodes::Interrupted);
  }
  user.join();
  EXPECT_FALSE(shown.empty());
  // Nothing answers at the redirect address any more.
  std::smatch port;
  ASSERT_TRUE(std::regex_search(shown, port, std::regex("redirect_uri=http%3A%2F%2Flocalhost%3A([0-9]+)&")));
  EXPECT_EQ(TestBrowser::Get("http://127.0.0.1:" + port[1].str() + "/").Status, 0);
  EXPECT_TRUE(server.TokenRequestBodies().empty());
}

TEST_F(DropboxSignIn, PortInUseIsNamedBeforeAnyAddressIsShown) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);

  OAuthSignIn signIn(TServiceCode::Dropbox);
  bool shown = false;
  try {
    signIn.Run([&](const std::string&) { shown = true; }, port);
    ADD_FAILURE() << "signed in on a port in use";
  } catch (const EElOAuthListenerError& e) {
    EXPECT_EQ(e.Port(), port);
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
  ::close(taken);
  EXPECT_FALSE(shown);
}

// The two halves, as the authorization dialog uses them.
TEST_F(DropboxSignIn, BeginAndCompleteAroundAListenerOfTheCaller) {
  OAuthSignIn signIn(TServiceCode::Dropbox);
  OAuthLoopbackListener listener("placeholder", 0);
  const int port = listener.Port();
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

TEST(SignInServices, OnlyTheBrowserServices) {
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::GoogleDrive));
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::OneDrive));
  EXPECT_TRUE(SignsInThroughBrowser(TServiceCode::Dropbox));
  EXPECT_FALSE(SignsInThroughBrowser(TServiceCode::AmazonS3));
  EXPECT_THROW(SignInSettings(TServiceCode::Azure), std::invalid_argument);
}

}  // namespace
}  // namespace vandrel
