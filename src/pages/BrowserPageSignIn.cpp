// The browser page's connection for the services that sign in through the web browser: it starts
// from the tokens the store keeps, writes every renewed token back at once, and signs in again
// through the authorization dialog when there is no usable token (none stored, or a refresh token
// the service refused). A sign-in that is cancelled or refused ends the connection with a message
// the open task shows on the page.
#include <QMetaObject>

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

}  // namespace

void TBrowserPage::ConnectWithTokens() {
  const TServiceCode code = ServiceCode();
  ServiceCredentials stored = LoadCredentials(Store(), SectionName, code);
  auto use = [&](const ServiceCredentials& credentials) {
    std::lock_guard guard(FClientLock);
    credentials_ = credentials;
    credentials_.Service = code;
    service_->SetCredentials(credentials_);
    // Called while a request holds the client lock: it writes the store and nothing else.
    service_->SetTokenSink(StoreTokenSink(Store(), SectionName));
  };
  if (stored.AccessToken.empty() && stored.RefreshToken.empty()) stored = SignIn();
  use(stored);
  bool signInAgain = false;
  try {
    ProbeService();
  } catch (const std::exception& e) {
    // A service out of reach is shown by Start's probe; any other answer by the listing.
    signInAgain = RefreshTokenRefused(e) || (stored.RefreshToken.empty() && IsServiceRefusal(e));
    if (signInAgain) LogFailure(ClientLabel("Connection", "TokenValido"), e);
  }
  if (signInAgain) use(SignIn());
}

ServiceCredentials TBrowserPage::SignIn() {
  OAuthSignIn signIn(ServiceCode());
  const std::string address = signIn.Begin();
  OAuthRedirect redirect;
  std::exception_ptr failure;
  // The dialog lives on the user-interface thread; this pool thread waits for its answer.
  QMetaObject::invokeMethod(
      this,
      [&] {
        try {
          redirect = PageSignIn(this, address, signIn.State());
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
  // The dialog has shown the service's refusal already; the page keeps a short word of it.
  if (redirect.Outcome == OAuthRedirect::TOutcome::ServiceError)
    throw std::runtime_error((Tr("Autorizzazione non riuscita") + ": " + QString::fromStdString(redirect.Error))
                                 .toStdString());
  if (redirect.Outcome != OAuthRedirect::TOutcome::Code)
    throw std::runtime_error(Tr("Autorizzazione annullata: la connessione resta disconnessa. Aprirla di nuovo per "
                                "autorizzare l'accesso nel browser.")
                                 .toStdString());
  ServiceCredentials credentials = signIn.Complete(redirect);
  SaveCredentials(Store(), SectionName, credentials);
  return credentials;
}

}  // namespace vandrel
