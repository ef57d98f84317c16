// The browser page's connection for the services that sign in through the web browser: it starts
// from the tokens the store keeps, writes every renewed token back at once, and signs in again
// through the authorization dialog when there is no usable token (none stored, or a refresh token
// the service refused). A sign-in that is cancelled or refused ends the connection with a message
// the open task shows on the page. A refresh token refused once the page is open (access revoked
// while browsing) brings the same window up on the page; its tokens replace the stored ones.
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "pages/BrowserPage.h"
#include "pages/PageDialogs.h"
#include "storage/OAuth2Error.h"
#include "storage/OAuthSignIn.h"
#include "store/ConnectionCredentials.h"

namespace vandrel {
namespace {

// The refresh token is no longer good: only a new sign-in brings a connection back.
bool RefreshTokenRefused(const std::exception& error) {
  auto* refused = dynamic_cast<const EElOAuth2ServerError*>(&error);
  return refused && refused->ErrorName() == "invalid_grant";
}

QString SignInCancelledText() {
  return Tr("Autorizzazione annullata: la connessione resta disconnessa. Aprirla di nuovo per autorizzare "
            "l'accesso nel browser.");
}

}  // namespace

void TBrowserPage::UseTokens(const ServiceCredentials& credentials) {
  std::lock_guard guard(FClientLock);
  credentials_ = credentials;
  credentials_.Service = ServiceCode();
  service_->SetCredentials(credentials_);
  // Called while a request holds the client lock: it writes the store and nothing else.
  service_->SetTokenSink(StoreTokenSink(Store(), SectionName));
}

void TBrowserPage::ConnectWithTokens() {
  ServiceCredentials stored = LoadCredentials(Store(), SectionName, ServiceCode());
  if (stored.AccessToken.empty() && stored.RefreshToken.empty()) stored = SignIn();
  UseTokens(stored);
  bool signInAgain = false;
  try {
    ProbeService();
  } catch (const std::exception& e) {
    // A service out of reach is shown by Start's probe; any other answer by the listing.
    signInAgain = RefreshTokenRefused(e) || (stored.RefreshToken.empty() && IsServiceRefusal(e));
    if (signInAgain) LogFailure(ClientLabel("Connection", "TokenValido"), e);
  }
  if (signInAgain) UseTokens(SignIn());
}

bool TBrowserPage::SignInAgainIfRefused(const std::exception& error) {
  if (!RefreshTokenRefused(error) || Closing()) return false;
  // The page's other requests fail the same way meanwhile: one window serves them all.
  if (signingInAgain_.exchange(true)) return false;
  LogFailure(ClientLabel("SignInAgain", "TokenValido"), error);
  bool signedIn = false;
  try {
    UseTokens(SignIn());
    signedIn = true;
  } catch (const std::exception& e) {
    LogFailure(ClientLabel("SignInAgain", "SignIn"), e);
    // No retry can get through without a sign-in: the page says how to get one instead.
    Post([this, text = QString::fromStdString(e.what())] { ShowOpenFailure(text); });
  }
  signingInAgain_ = false;
  return signedIn;
}

ServiceCredentials TBrowserPage::SignIn() {
  OAuthSignIn signIn(ServiceCode());
  const std::string address = signIn.Begin();
  // The window lives on the user-interface thread. This thread never blocks on that thread (a
  // page closing there waits for its tasks): it waits for the answer, and gives up when the page
  // closes; an answer that comes after that lands in the shared state and is dropped.
  struct Answer {
    std::mutex lock;
    std::condition_variable arrived;
    bool done = false;
    OAuthRedirect redirect;
    std::exception_ptr failure;
  };
  auto answer = std::make_shared<Answer>();
  QMetaObject::invokeMethod(
      this,
      [this, answer, address, state = signIn.State()] {
        OAuthRedirect redirect;
        std::exception_ptr failure;
        try {
          redirect = PageSignIn(this, address, state);
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard guard(answer->lock);
        answer->redirect = std::move(redirect);
        answer->failure = failure;
        answer->done = true;
        answer->arrived.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock wait(answer->lock);
  while (!answer->arrived.wait_for(wait, std::chrono::milliseconds(100), [&] { return answer->done; }))
    if (Closing()) throw std::runtime_error(SignInCancelledText().toStdString());
  const OAuthRedirect redirect = answer->redirect;
  if (answer->failure) std::rethrow_exception(answer->failure);
  wait.unlock();
  // The dialog has shown the service's refusal already; the page keeps a short word of it.
  if (redirect.Outcome == OAuthRedirect::TOutcome::ServiceError)
    throw std::runtime_error((Tr("Autorizzazione non riuscita") + ": " + QString::fromStdString(redirect.Error))
                                 .toStdString());
  if (redirect.Outcome != OAuthRedirect::TOutcome::Code)
    throw std::runtime_error(SignInCancelledText().toStdString());
  ServiceCredentials credentials = signIn.Complete(redirect);
  SaveCredentials(Store(), SectionName, credentials);
  return credentials;
}

}  // namespace vandrel
