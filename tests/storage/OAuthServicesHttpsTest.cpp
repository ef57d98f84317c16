// The three browser sign-in services as their users reach them: over https, on host names shaped
// like the services' own, set as base addresses the way CloudExplorer.conf gives them, with the
// test certificate trusted through [Network] CAFile. Each makes one round trip through its
// CloudService (a token renewed, an upload, a listing, a download); without the certificate
// trusted the first request fails and says which host it could not trust.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pages/transfer/ServiceFactory.h"
#include "storage/CloudService.h"
#include "storage/StormcaskError.h"
#include "storage/Stream.h"
#include "store/BuildConfig.h"
#include "support/DropboxServer.h"
#include "support/GoogleDriveServer.h"
#include "support/OneDriveServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace vandrel {
namespace {

using namespace test;

// Every name the fakes answer under; one certificate serves them all.
constexpr const char* kHostNames =
    "DNS:api.dropboxapi.localhost,DNS:content.dropboxapi.localhost,DNS:www.googleapis.localhost,"
    "DNS:accounts.google.localhost,DNS:graph.microsoft.localhost,DNS:login.microsoftonline.localhost,"
    "DNS:files.sharepoint.localhost";

std::string At(const std::string& host, const std::string& baseUrl) {
  return "https://" + host + baseUrl.substr(baseUrl.rfind(':'));
}

// A fake running over https with the settings pointed at it.
struct RunningFake {
  // A type-erased owner that keeps the fake alive for as long as the RunningFake exists; the
  // lambdas below also capture the server.
  std::shared_ptr<void> server;
  ServiceCredentials credentials;                                  // as a sign-in left them
  std::function<std::string(const std::string&)> storedContent;  // by path from the top
  // The number of token-endpoint requests the fake has received so far.
  std::function<int()> tokenRequests;
  std::string firstHost;  // the host of the first request a fresh connection makes
};

struct HttpsCase {
  const char* name;
  TServiceCode code;
  // Starts the fake with the given certificate and sets the overrides that point the service at
  // it. It is called from the fixture's constructor.
  std::function<RunningFake(const SelfSignedCertificate&)> start;
};

void PrintTo(const HttpsCase& c, std::ostream* out) { *out << c.name; }

// The Dropbox fake serves under the API host name. The API, content and web host settings each get
// their own name on that same port. The credentials carry both tokens, but the access token is
// expired, so the round trip must renew it once.
RunningFake StartDropbox(const SelfSignedCertificate& certificate) {
  auto server = std::make_shared<DropboxServer>("app-key", "app-secret",
                                                ServedAs{&certificate, "api.dropboxapi.localhost"});
  server->Start();
  BuildConfig::Override("Dropbox", "AppKey", "app-key");
  BuildConfig::Override("Dropbox", "AppSecret", "app-secret");
  BuildConfig::Override("Dropbox", "ApiHost", At("api.dropboxapi.localhost", server->BaseUrl()));
  BuildConfig::Override("Dropbox", "ContentHost", At("content.dropboxapi.localhost", server->BaseUrl()));
  BuildConfig::Override("Dropbox", "WebHost", At("www.dropbox.localhost", server->BaseUrl()));
  RunningFake fake;
  fake.credentials.Service = TServiceCode::Dropbox;
  fake.credentials.AccessToken = server->IssueAccessToken();
  fake.credentials.RefreshToken = server->IssueRefreshToken();
  // Its access token has run out: the first request renews it.
  server->ExpireAccessToken(fake.credentials.AccessToken);
  // The Dropbox fake keys its content by path with a leading slash.
  fake.storedContent = [server](const std::string& path) { return server->ContentOf("/" + path); };
  fake.tokenRequests = [server] { return static_cast<int>(server->TokenRequestBodies().size()); };
  fake.firstHost = "api.dropboxapi.localhost";
  fake.server = server;
  return fake;
}

// For Google Drive, the API host is set to the base URL unchanged and only the accounts host is
// renamed. The credentials carry only a refresh token, so the first request goes to the accounts
// host, which is why that host is firstHost.
RunningFake StartGoogleDrive(const SelfSignedCertificate& certificate) {
  auto server = std::make_shared<GoogleDriveServer>("client-id", "client-secret",
                                                    ServedAs{&certificate, "www.googleapis.localhost"});
  server->Start();
  BuildConfig::Override("GoogleDrive", "ClientId", "client-id");
  BuildConfig::Override("GoogleDrive", "ClientSecret", "client-secret");
  BuildConfig::Override("GoogleDrive", "ApiHost", server->BaseUrl());
  BuildConfig::Override("GoogleDrive", "AccountsHost", At("accounts.google.localhost", server->BaseUrl()));
  RunningFake fake;
  fake.credentials.Service = TServiceCode::GoogleDrive;
  fake.credentials.RefreshToken = server->IssueRefreshToken();
  // Drive stores content by id. A path that resolves to other than exactly one id yields "(N
  // items)", so a failed comparison shows the count.
  fake.storedContent = [server](const std::string& path) {
    const auto ids = server->IdsOf(path);
    return ids.size() == 1 ? server->ContentOf(ids[0]) : std::string("(" + std::to_string(ids.size()) + " items)");
  };
  fake.tokenRequests = [server] { return server->TokenRequests(); };
  fake.firstHost = "accounts.google.localhost";
  fake.server = server;
  return fake;
}

RunningFake StartOneDrive(const SelfSignedCertificate& certificate) {
  // The OneDrive fake answers under two names covered by the same certificate. Its client secret
  // is empty, so only the client id is overridden.
  auto server = std::make_shared<OneDriveServer>("client-id", "", ServedAs{&certificate, "graph.microsoft.localhost"},
                                                 ServedAs{&certificate, "files.sharepoint.localhost"});
  server->Start();
  BuildConfig::Override("OneDrive", "ClientId", "client-id");
  BuildConfig::Override("OneDrive", "GraphHost", server->BaseUrl());
  BuildConfig::Override("OneDrive", "LoginHost", At("login.microsoftonline.localhost", server->BaseUrl()));
  RunningFake fake;
  fake.credentials.Service = TServiceCode::OneDrive;
  fake.credentials.RefreshToken = server->IssueRefreshToken();
  // A missing object compares as "(none)" instead of an empty optional.
  fake.storedContent = [server](const std::string& path) { return server->Content(path).value_or("(none)"); };
  fake.tokenRequests = [server] { return server->Calls("POST token"); };
  fake.firstHost = "login.microsoftonline.localhost";
  fake.server = server;
  return fake;
}

class OverHttps : public ::testing::TestWithParam<HttpsCase> {
 protected:
  // Members are built in declaration order, so the certificate and temp folder exist before the
  // body runs. Overrides are cleared first, then the retry delays are shortened, the PEM is
  // written, and the fake sets its own overrides. Each test then decides whether CAFile points at
  // the PEM.
  OverHttps() : certificate(kHostNames) {
    BuildConfig::ClearOverrides();
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    certificate.WritePem(folder / "ca.pem");
    fake = GetParam().start(certificate);
  }
  // Clears the overrides so the host and CAFile settings do not reach other tests.
  ~OverHttps() override { BuildConfig::ClearOverrides(); }

  std::unique_ptr<CloudService> Connected() {
    auto service = MakeCloudService(GetParam().code);
    // Credentials the service renews are pushed to the token sink and recorded in `sunk`. The sink
    // is set before the credentials.
    service->SetTokenSink([this](const ServiceCredentials& renewed) { sunk.push_back(renewed); });
    service->SetCredentials(fake.credentials);
    return service;
  }

  SelfSignedCertificate certificate;
  TempDir folder;
  RunningFake fake;
  std::vector<ServiceCredentials> sunk;
};

TEST_P(OverHttps, ARoundTripWithATrustedCertificate) {
  BuildConfig::Override("Network", "CAFile", (folder / "ca.pem").string());
  auto service = Connected();
  // A 300 KiB buffer in which every byte depends on its position, so a chunk stored at the wrong
  // offset compares unequal.
  std::string content(300 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);

  MemoryStream source(content);
  service->CreateFolder("", "dir/");
  service->Write("", "dir/a.bin", source, {});
  // Checked on the fake's own storage, not read back through the client.
  EXPECT_EQ(fake.storedContent("dir/a.bin"), content);
  std::vector<std::string> keys;
  service->ListFolder("", "dir/", [&](RemoteListing&& batch) {
    for (const auto& file : batch.Files) keys.push_back(file.Key);
  });
  EXPECT_EQ(keys, std::vector<std::string>{"dir/a.bin"});
  MemoryStream target;
  service->Read("", "dir/a.bin", target, {});
  // EXPECT_TRUE on == is used instead of EXPECT_EQ so a mismatch does not print 300 KiB.
  EXPECT_TRUE(target.ToString() == content);

  // A single renewal for the whole round trip means later requests reused the renewed token.
  EXPECT_EQ(fake.tokenRequests(), 1) << "the token was renewed once, over https too";
  ASSERT_FALSE(sunk.empty());
  EXPECT_FALSE(sunk.back().AccessToken.empty());
}

// With CAFile empty, the self-signed certificate is not trusted. The very first request, which
// goes to firstHost, must fail with a message naming that host followed by ':'. No credentials are
// sunk and no token request arrives.
TEST_P(OverHttps, AnUntrustedCertificateFailsAndNamesTheHost) {
  BuildConfig::Override("Network", "CAFile", "");
  auto service = Connected();
  try {
    service->ListFolder("", "", [](RemoteListing&&) {});
    FAIL() << "reached the service through a certificate nobody trusts";
  } catch (const EElHTTPSConnectionShutdownError& e) {
    EXPECT_NE(std::string(e.what()).find("the certificate of " + fake.firstHost + ":"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("is not trusted"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(sunk.empty());
  EXPECT_EQ(fake.tokenRequests(), 0) << "nothing reached the token endpoint";
}

INSTANTIATE_TEST_SUITE_P(Services, OverHttps,
                         ::testing::Values(HttpsCase{"Dropbox", TServiceCode::Dropbox, StartDropbox},
                                           HttpsCase{"GoogleDrive", TServiceCode::GoogleDrive, StartGoogleDrive},
                                           HttpsCase{"OneDrive", TServiceCode::OneDrive, StartOneDrive}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel
