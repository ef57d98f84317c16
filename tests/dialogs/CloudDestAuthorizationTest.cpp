// The authorization dialog with a test browser in place of the user's, the sign-in listener on a
// free port and the local authorization server.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/CloudDestAuthorization.h"
#include "lang/Translation.h"
#include "ShellFixture.h"
#include "support/AuthorizationServer.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

// The same state goes into the address the browser visits and into Activate, so a redirect carries
// the state the dialog was given.
constexpr const char* kState = "dialog-state-7d2e";

// Takes the addresses the dialog opens "in the browser"; with `follow` a test browser visits
// each one on its own thread, as the user's browser would while the window waits.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  explicit BrowserStandIn(bool follow) : follow_(follow) {
    // With handlers for both web schemes, every address the dialog asks QDesktopServices to open
    // goes to the open slot, and no real browser starts.
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~BrowserStandIn() override {
    // Handlers are removed before the joins so that no new visit starts while the threads finish.
    // Joining also keeps a joinable std::thread from being destroyed, which would terminate the
    // program.
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    for (std::thread& visit : visits_) visit.join();
  }

  // Every address the dialog asked to open, in order, in its encoded form.
  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url) {
    opened.push_back(url.toEncoded().toStdString());
    // The lambda copies the address, so the thread never reads from opened while later calls grow
    // the vector and may move its elements.
    if (follow_) visits_.emplace_back([address = opened.back()] { test::TestBrowser::Open(address); });
  }

 private:
  bool follow_;
  std::vector<std::thread> visits_;
};

class CloudDestAuthorizationTest : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // The server must be running before any test calls Address(), which asks it for its authorize
    // URL.
    server.Start();
    // A port free a moment ago; the dialog's listener takes it through the setting.
    port = OAuthLoopbackListener(kState, 0).Port();
    BuildConfig::Override("OAuth", "RedirectPort", std::to_string(port));
  }
  void TearDown() override {
    // Drops the RedirectPort override so that later tests do not inherit this fixture's port.
    BuildConfig::ClearOverrides();
    ShellFixture::TearDown();
  }

  // Builds the address a real sign-in would open. It asks for a code, sets the loopback redirect
  // on the chosen port, and adds the shared state and an S256 PKCE challenge for the verifier "v".
  std::string Address() const {
    return server.AuthorizeUrl() + "?response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%3A" +
           std::to_string(port) + "&state=" + kState + "&code_challenge=" + test::PkceChallenge("v") +
           "&code_challenge_method=S256";
  }
  // Probes the port with a plain GET. A status of 0 is read as "nothing answered", which the tests
  // use to tell whether the dialog's listener is still open.
  bool PortAnswers() const {
    return test::TestBrowser::Get("http://127.0.0.1:" + std::to_string(port) + "/favicon.ico").Status != 0;
  }

  // Its client id "app" matches the client_id in Address().
  test::AuthorizationServer server{"app", "secret"};
  int port = 0;
};

TEST_F(CloudDestAuthorizationTest, ConsentInTheBrowserEndsTheWaitWithTheCode) {
  BrowserStandIn browser(true);
  const OAuthRedirect caught = TCloudDestAUthorization::Authorize(nullptr, Address(), kState);
  ASSERT_EQ(caught.Outcome, OAuthRedirect::TOutcome::Code);
  EXPECT_FALSE(caught.Code.empty());
  // The dialog opened the address exactly once and exactly as it was given.
  EXPECT_EQ(browser.opened, std::vector<std::string>{Address()});
  EXPECT_FALSE(PortAnswers()) << "the listener stops when the dialog closes";
}

TEST_F(CloudDestAuthorizationTest, CancelBeforeAnyRedirectStopsTheListener) {
  // With no following browser, no redirect ever arrives, so only the cancel button can end the
  // wait.
  BrowserStandIn browser(false);
  TCloudDestAUthorization dialog;
  dialog.Activate(Address(), kState);
  dialog.open();
  EXPECT_TRUE(dialog.Listening());
  EXPECT_TRUE(PortAnswers());
  EXPECT_TRUE(dialog.CancelButton()->isVisible());
  EXPECT_FALSE(dialog.OkButton()->isVisible());

  dialog.CancelButton()->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.Redirect().Outcome, OAuthRedirect::TOutcome::Cancelled);
  // A cancelled wait leaves no token behind.
  EXPECT_TRUE(dialog.FToken().empty());
  EXPECT_FALSE(dialog.Listening());
  EXPECT_FALSE(PortAnswers());
}

TEST_F(CloudDestAuthorizationTest, CopyPutsTheAddressOnTheClipboard) {
  BrowserStandIn browser(false);
  TCloudDestAUthorization dialog;
  dialog.Activate(Address(), kState);
  dialog.open();
  EXPECT_EQ(dialog.AddressBox()->text().toStdString(), Address());
  QApplication::clipboard()->clear();
  dialog.CopyButton()->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Address());
  EXPECT_TRUE(dialog.Listening()) << "copying does not end the wait";
  // Closes the dialog here, so it is not left waiting on the port when the test ends.
  dialog.reject();
}

TEST_F(CloudDestAuthorizationTest, RefusedConsentIsToldInTheDialogsWords) {
  // English texts are loaded, so the labels are compared with English words.
  SetCurrentLangFile(VANDREL_SOURCE_DIR "/src/lang/English.ubl");
  // The server refuses consent, so the redirect brings the error access_denied, which the dialog
  // reports as a service error.
  server.DenyConsent();
  BrowserStandIn browser(true);
  TCloudDestAUthorization dialog;
  EXPECT_EQ(dialog.TitleLabel()->text(), "Waiting for authorization");
  EXPECT_EQ(dialog.CopyButton()->text(), "Copy");
  dialog.Activate(Address(), kState);
  dialog.open();
  // The result arrives through the browser's thread, so the test waits for the OK button instead
  // of checking at once.
  ASSERT_TRUE(WaitFor([&] { return dialog.OkButton()->isVisible(); }));
  EXPECT_TRUE(dialog.isVisible()) << "the user reads why before the window closes";
  EXPECT_FALSE(dialog.CancelButton()->isVisible());
  EXPECT_EQ(dialog.TitleLabel()->text(), "Authorization failed");
  EXPECT_EQ(dialog.InfoLabel()->text(),
            "Access denied: the authorization was refused in the browser.\nDetails: The user denied access");
  EXPECT_EQ(dialog.Redirect().Outcome, OAuthRedirect::TOutcome::ServiceError);
  EXPECT_EQ(dialog.Redirect().Error, "access_denied");
  dialog.OkButton()->click();
  EXPECT_FALSE(dialog.isVisible());
  // Closing with OK keeps the service error as the outcome; it does not turn into a cancel.
  EXPECT_EQ(dialog.Redirect().Outcome, OAuthRedirect::TOutcome::ServiceError);
  EXPECT_FALSE(PortAnswers());
}

TEST_F(CloudDestAuthorizationTest, PortTakenIsShownAndTheBrowserStaysClosed) {
  // A listener held under another state keeps the port busy for the whole test.
  const OAuthLoopbackListener holder("someone-else", port);
  BrowserStandIn browser(false);
  TCloudDestAUthorization dialog;
  // Activate throws before anything is opened, and the info label names the port so the user can
  // tell which one is taken.
  EXPECT_THROW(dialog.Activate(Address(), kState), EElOAuthListenerError);
  EXPECT_TRUE(browser.opened.empty()) << "the redirect would reach the other program";
  EXPECT_NE(dialog.InfoLabel()->text().indexOf(QString::number(port)), -1) << dialog.InfoLabel()->text().toStdString();
  EXPECT_FALSE(dialog.Listening());
  // isVisibleTo is used because the dialog itself was never shown; it tells what would be visible
  // once it is.
  EXPECT_TRUE(dialog.OkButton()->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.CancelButton()->isVisibleTo(&dialog));
}

// Tests the error text alone. The cases show that the code matches in any case, and that
// temporarily_unavailable and server_error share one text. A description, when given, is added on
// a second line; for a code without its own text, the code itself fills that line when there is no
// description.
TEST(AuthorizationErrorText, NamesTheProblemNotOnlyTheCode) {
  SetCurrentLangFile({});
  struct Case {
    std::string error, description, text;
  };
  const Case cases[] = {
      {"access_denied", "", "Accesso negato: l'autorizzazione è stata rifiutata nel browser."},
      {"ACCESS_DENIED", "no", "Accesso negato: l'autorizzazione è stata rifiutata nel browser.\nDettagli: no"},
      {"temporarily_unavailable", "", "Il servizio non è al momento disponibile. Riprovare più tardi."},
      {"server_error", "", "Il servizio non è al momento disponibile. Riprovare più tardi."},
      {"invalid_scope", "", "Il servizio ha rifiutato la richiesta di autorizzazione.\nDettagli: invalid_scope"},
      {"invalid_scope", "bad scope", "Il servizio ha rifiutato la richiesta di autorizzazione.\nDettagli: bad scope"},
  };
  for (const Case& c : cases) {
    OAuthRedirect redirect;
    redirect.Outcome = OAuthRedirect::TOutcome::ServiceError;
    redirect.Error = c.error;
    redirect.ErrorDescription = c.description;
    EXPECT_EQ(AuthorizationErrorText(redirect).toStdString(), c.text) << c.error;
  }
}

}  // namespace
}  // namespace vandrel

#include "CloudDestAuthorizationTest.moc"
