// The browser sign-in of the pages of Dropbox, Google Drive and OneDrive, through the real
// authorization dialog, a test browser and the local authorization server standing in for each
// service (its own endpoint paths and parameters): a new connection, a cancelled sign-in, a page
// closed while its sign-in waits, and a refused refresh token at open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <mutex>
#include <thread>

#include "dialogs/CloudDestAuthorization.h"
#include "storage/OAuth2Error.h"
#include "storage/OAuthLoopbackListener.h"
#include "support/AuthorizationServer.h"
#include "support/NullCloudService.h"
#include "support/SignInServices.h"
#include "support/TestBrowser.h"
#include "PageDriver.h"
#include "PageServices.h"

namespace vandrel {
namespace {

using namespace test;

// Takes the addresses opened "in the browser"; with `follow` a test browser visits each one.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  explicit BrowserStandIn(bool follow) : follow_(follow) {
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~BrowserStandIn() override {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    for (std::thread& visit : visits_) visit.join();
  }
  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url) {
    opened.push_back(url.toEncoded().toStdString());
    if (follow_) visits_.emplace_back([address = opened.back()] { TestBrowser::Open(address); });
  }

 private:
  bool follow_;
  std::vector<std::thread> visits_;
};

// The page's service: records the credentials it is given; its probe refuses the refresh token
// "refused" as the service's token endpoint does.
struct ScriptedAccount {
  std::mutex lock;
  std::vector<ServiceCredentials> given;
};
class ScriptedService : public NullCloudService {
 public:
  ScriptedService(TServiceCode code, std::shared_ptr<ScriptedAccount> account)
      : NullCloudService(code), account_(std::move(account)) {}
  void SetCredentials(const ServiceCredentials& c) override {
    std::lock_guard guard(account_->lock);
    account_->given.push_back(c);
  }
  void Probe() override {
    std::lock_guard guard(account_->lock);
    if (account_->given.back().RefreshToken == "refused")
      throw EElOAuth2ServerError("invalid_grant", "refresh token is invalid", "", "");
  }
  RemoteQuota Quota() override { return {1, 2}; }

 private:
  std::shared_ptr<ScriptedAccount> account_;
};

// Each service as the authorization server stands in for it, and what its authorization
// address carries that the others' do not.
template <typename Service>
struct SignInOf;
template <>
struct SignInOf<DropboxPeer> {
  static const SignInService& Get() { return kDropboxSignIn; }
  static constexpr const char* kAsks = "token_access_type=offline";
};
template <>
struct SignInOf<GoogleDrivePeer> {
  static const SignInService& Get() { return kGoogleDriveSignIn; }
  static constexpr const char* kAsks = "access_type=offline&prompt=consent";
};
template <>
struct SignInOf<OneDrivePeer> {
  static const SignInService& Get() { return kOneDriveSignIn; }
  static constexpr const char* kAsks = "scope=files.readwrite.all%20offline_access";
};

template <typename Service>
class PageSignInTest : public PageTestBase {
 protected:
  using Page = typename Service::Page;
  static const SignInService& Signing() { return SignInOf<Service>::Get(); }

  void SetUp() override {
    PageTestBase::SetUp();
    BuildConfig::SetShippedFile(ShippedSettings());
    QuickRetries();
    server.Start();
    for (const auto& line : SignInSettingsAt(Signing(), server.BaseUrl()))
      BuildConfig::Override(line.Section, line.Key, line.Value);
    BuildConfig::Override("OAuth", "RedirectPort", std::to_string(OAuthLoopbackListener("free-port", 0).Port()));
    SetPageSignInDialog(&TCloudDestAUthorization::Authorize);
    ConnectionStore().SetService("Demo", Service::kCode);
  }

  std::unique_ptr<Page> NewPage() {
    auto page = std::make_unique<Page>(nullptr, std::make_unique<ScriptedService>(Service::kCode, account));
    page->SectionName = "Demo";
    page->show();
    return page;
  }
  ServiceCredentials Stored() { return LoadCredentials(ConnectionStore(), "Demo", Service::kCode); }
  ServiceCredentials LastGiven() {
    std::lock_guard guard(account->lock);
    return account->given.back();
  }

  AuthorizationServer server{"app-id", "app-secret", Signing().AuthorizePath, Signing().TokenPath};
  std::shared_ptr<ScriptedAccount> account = std::make_shared<ScriptedAccount>();
};

using SignInServiceTypes = ::testing::Types<DropboxPeer, GoogleDrivePeer, OneDrivePeer>;
TYPED_TEST_SUITE(PageSignInTest, SignInServiceTypes, PageServiceNames);

TYPED_TEST(PageSignInTest, AConnectionWithoutTokensSignsInThroughTheBrowserAndKeepsTheTokens) {
  BrowserStandIn browser(true);
  auto page = this->NewPage();
  EXPECT_EQ(ConnectOnPool(*page), "");
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0].rfind(this->server.AuthorizeUrl() + "?", 0), 0u) << browser.opened[0];
  EXPECT_NE(browser.opened[0].find(SignInOf<TypeParam>::kAsks), std::string::npos) << browser.opened[0];
  const ServiceCredentials stored = this->Stored();
  EXPECT_TRUE(this->server.IsRefreshToken(stored.RefreshToken));
  if (!this->Signing().KeepsRefreshToken) {
    EXPECT_TRUE(this->server.IsAccessToken(stored.AccessToken));
  }
  EXPECT_EQ(this->LastGiven().RefreshToken, stored.RefreshToken);
  EXPECT_TRUE(waitFor([&] { return page->tvwFolders->topLevelItemCount() == 1; }));

  // Opened again, the stored tokens serve: no browser.
  auto again = this->NewPage();
  EXPECT_EQ(ConnectOnPool(*again), "");
  EXPECT_EQ(browser.opened.size(), 1u);
}

TYPED_TEST(PageSignInTest, ACancelledSignInLeavesThePageDisconnectedWithAMessage) {
  BrowserStandIn browser(false);
  auto page = this->NewPage();
  // The dialog waits in its own event loop; the user presses its cancel button there.
  bool sawDialog = false;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<TCloudDestAUthorization*>(QApplication::activeModalWidget())) {
      sawDialog = true;
      dialog->CancelButton()->click();
    }
  });
  user.start(20);
  const std::string failure = ConnectOnPool(*page);
  user.stop();
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(browser.opened.size(), 1u);
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  EXPECT_EQ(this->Stored().AccessToken + this->Stored().RefreshToken, "");
  EXPECT_TRUE(this->server.TokenRequestBodies().empty());
  EXPECT_EQ(page->tvwFolders->topLevelItemCount(), 0) << "nothing is listed";
}

TYPED_TEST(PageSignInTest, APageClosingWhileItsSignInWaitsEndsTheWaitWithoutTheWindow) {
  BrowserStandIn browser(false);
  auto page = this->NewPage();
  std::string failure;
  std::thread open([&] {
    try {
      ConnectionRequest request;
      request.SectionName = "Demo";
      page->Connection(request);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // The tab closes on the user-interface thread, which runs no events until the page's tasks end:
  // a wait that needs that thread to answer would never end here.
  page->CancelOperations();
  open.join();
  EXPECT_NE(failure.find("Autorizzazione annullata"), std::string::npos) << failure;
  EXPECT_TRUE(browser.opened.empty());
  EXPECT_EQ(this->Stored().AccessToken + this->Stored().RefreshToken, "");
}

TYPED_TEST(PageSignInTest, ARefusedRefreshTokenLeadsToANewSignIn) {
  ServiceCredentials old;
  old.Service = TypeParam::kCode;
  old.AccessToken = "old-access";
  old.RefreshToken = "refused";
  SaveCredentials(ConnectionStore(), "Demo", old);
  BrowserStandIn browser(true);
  auto page = this->NewPage();
  EXPECT_EQ(ConnectOnPool(*page), "");
  EXPECT_EQ(browser.opened.size(), 1u);
  const ServiceCredentials stored = this->Stored();
  EXPECT_TRUE(this->server.IsRefreshToken(stored.RefreshToken));
  EXPECT_EQ(this->LastGiven().RefreshToken, stored.RefreshToken);
}

}  // namespace
}  // namespace vandrel

#include "PageSignInTest.moc"
