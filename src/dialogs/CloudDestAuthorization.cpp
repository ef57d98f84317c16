/*
 * Runs the modal wait for a browser sign-in. Authorize builds the dialog and calls Activate, which
 * starts an OAuthLoopbackListener and opens the address. The listener's callback queues Caught
 * onto the dialog's thread. Caught either accepts on a code or shows the failure in place. Every
 * way of closing passes through done, which cancels any listener still alive and takes its result.
 * listener_ being null marks that the outcome in FRedirect is final, so late callbacks and done
 * leave it alone.
 */
#include "dialogs/CloudDestAuthorization.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>

#include "dialogs/MessageBoxes.h"
#include "dialogs/ServiceIcons.h"
#include "lang/Translation.h"
#include "lang/widgets/LanguageForm.h"
#include "storage/OAuthSignIn.h"

namespace vandrel {
namespace {

// Wraps the one-parameter TranslateMsgBox for texts that carry the @1 placeholder.
QString Translated(const std::string& italian, const std::string& p1) {
  return QString::fromStdString(TranslateMsgBox(italian, p1));
}

}  // namespace

// Picks the text by the kind of refusal, and uses the service's description as the detail. Only a
// plain refusal falls back to the raw error code. For example, Error "invalid_scope" with no
// description gives the refusal sentence followed by a line "Dettagli: invalid_scope". A denial or
// unavailability without a description shows no detail line.
QString AuthorizationErrorText(const OAuthRedirect& redirect) {
  std::string detail = redirect.ErrorDescription;
  QString text;
  switch (SignInRefusalOf(redirect.Error)) {
    case TSignInRefusal::Denied:
      text = TranslatedText("Accesso negato: l'autorizzazione è stata rifiutata nel browser.");
      break;
    case TSignInRefusal::Unavailable:
      text = TranslatedText("Il servizio non è al momento disponibile. Riprovare più tardi.");
      break;
    case TSignInRefusal::Refused:
      text = TranslatedText("Il servizio ha rifiutato la richiesta di autorizzazione.");
      if (detail.empty()) detail = redirect.Error;
      break;
  }
  if (!detail.empty()) text += "\n" + Translated("Dettagli: @1", detail);
  return text;
}

// TranslateWindow runs after BuildControls so it finds the captions set there. The title and info
// labels are filled afterwards through TranslatedText.
TCloudDestAUthorization::TCloudDestAUthorization(QWidget* owner) : QDialog(owner) {
  setObjectName("CloudDestAUthorization");
  BuildControls();
  TranslateWindow(this);
  setWindowTitle("Vandrel");
  lblTitle->setText(TranslatedText("Attesa per l'Autorizzazione"));
  lblInfo->setText(TranslatedText("Autorizza Vandrel Backup nella nuova finestra del Browser"));
}

TCloudDestAUthorization::~TCloudDestAUthorization() {
  // The listener's threads end before anything they might hand over to goes.
  listener_.reset();
}

void TCloudDestAUthorization::BuildControls() {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setFixedWidth(460);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 14, 16, 12);
  outer->setSpacing(8);

  lblTitle = new QLabel(this);
  lblTitle->setObjectName("lblTitle");
  QFont big = lblTitle->font();
  big.setPointSize(17);
  lblTitle->setFont(big);
  QPalette blue = lblTitle->palette();
  // The title takes the palette's highlight colour.
  blue.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
  lblTitle->setPalette(blue);
  outer->addWidget(lblTitle);

  lblInfo = new QLabel(this);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setWordWrap(true);
  outer->addWidget(lblInfo);

  // A moving bar while the browser has the user.
  Loader = new QProgressBar(this);
  Loader->setObjectName("Loader");
  // A range of 0..0 is what makes QProgressBar show a busy indicator instead of a percentage.
  Loader->setRange(0, 0);
  Loader->setTextVisible(false);
  Loader->setFixedHeight(6);
  outer->addWidget(Loader);

  lblAddress = new QLabel("Se il browser non si apre, aprire questo indirizzo in un browser:", this);
  lblAddress->setObjectName("lblAddress");
  lblAddress->setWordWrap(true);
  outer->addSpacing(4);
  outer->addWidget(lblAddress);
  auto* addressRow = new QHBoxLayout;
  edtAddress = new QLineEdit(this);
  edtAddress->setObjectName("edtAddress");
  edtAddress->setReadOnly(true);
  lblAddress->setBuddy(edtAddress);
  btnCopy = new QPushButton("Copia", this);
  btnCopy->setObjectName("btnCopy");
  // Keeps Enter in the dialog from triggering a copy.
  btnCopy->setAutoDefault(false);
  addressRow->addWidget(edtAddress, 1);
  addressRow->addWidget(btnCopy);
  outer->addLayout(addressRow);

  // Cancel while waiting and OK after a failure, at the same place.
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  btnCancel = new QPushButton("Annulla", this);
  btnCancel->setObjectName("btnCancel");
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  // Both buttons stay hidden until Activate shows Cancel or ShowFailure shows OK.
  for (QPushButton* button : {btnCancel, btnOk}) {
    button->setMinimumWidth(90);
    button->hide();
    bottom->addWidget(button);
  }
  outer->addLayout(bottom);

  connect(btnCopy, &QPushButton::clicked, this, &TCloudDestAUthorization::CopyAddress);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // OK rejects too, so after a failure every close goes through done() the same way. The outcome
  // already sits in FRedirect.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::reject);
}

// The dialog lives on the stack for this one call. Its result is whatever FRedirect holds after
// exec, set either by Caught or by done from the listener's Result.
OAuthRedirect TCloudDestAUthorization::Authorize(QWidget* owner, const std::string& address,
                                                 const std::string& state) {
  TCloudDestAUthorization dialog(owner);
  try {
    dialog.Activate(address, state);
  } catch (const EElOAuthListenerError&) {
    // Activate has already switched the window to its failure view before rethrowing.
    dialog.exec();  // the user reads why before the caller reports it
    throw;
  }
  dialog.exec();
  // With no owner there is no window to bring back to the front.
  if (QWidget* front = owner ? owner->window() : nullptr) {
    front->raise();
    front->activateWindow();
  }
  return dialog.Redirect();
}

void TCloudDestAUthorization::Activate(const std::string& address, const std::string& state, int port) {
  edtAddress->setText(QString::fromStdString(address));
  // Moves the cursor to the start so the beginning of a long address is what shows.
  edtAddress->setCursorPosition(0);
  try {
    // The listener's threads hand the outcome over; the window takes it on its own thread.
    listener_ = std::make_unique<OAuthLoopbackListener>(state, port, "/", [this](const OAuthRedirect& redirect) {
      // The callback runs on a listener thread. The redirect is captured by value because the
      // reference is only valid during the callback. The queued connection makes Caught run on the
      // dialog's own thread.
      QMetaObject::invokeMethod(this, [this, redirect] { Caught(redirect); }, Qt::QueuedConnection);
    });
  } catch (const EElOAuthListenerError& e) {
    const std::string number = std::to_string(e.Port());
    // EADDRINUSE selects the "port already used" wording, and any other code the generic one. Both
    // name the port from the exception.
    ShowFailure(e.SupplementaryCode() == EADDRINUSE
                    ? Translated("Impossibile ricevere l'autorizzazione: la porta @1 è già usata da un altro programma.", number)
                    : Translated("Impossibile ricevere l'autorizzazione: la porta @1 non può essere aperta.", number));
    throw;
  }
  // Reached only once the listener is running.
  btnCancel->show();
  btnOk->hide();
  // A browser that fails to open only changes the hint. The listener keeps waiting, so the copied
  // address can still be used.
  if (!QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(address))))
    lblInfo->setText(TranslatedText("Il browser non si è aperto: aprire l'indirizzo qui sotto in un browser."));
}

void TCloudDestAUthorization::CopyAddress() {
  QApplication::clipboard()->setText(edtAddress->text());
  // The caption keeps saying "Copiato" from then on.
  btnCopy->setText(TranslatedText("Copiato"));
}

// A Code result accepts, and done() then re-reads the listener's Result before dropping it. A
// ServiceError drops the listener first, so done() keeps this redirect, and the window waits for
// the user's OK. Any other outcome is stored, but the window stays open.
void TCloudDestAUthorization::Caught(const OAuthRedirect& redirect) {
  if (!listener_) return;  // closed meanwhile; done() took the outcome
  FRedirect = redirect;
  if (redirect.Outcome == OAuthRedirect::TOutcome::Code) {
    accept();
  } else if (redirect.Outcome == OAuthRedirect::TOutcome::ServiceError) {
    listener_.reset();
    ShowFailure(AuthorizationErrorText(redirect));
  }
}

// Hides the address rows and swaps Cancel for OK. OK becomes the default and takes the focus, so
// Enter closes the window.
void TCloudDestAUthorization::ShowFailure(const QString& text) {
  Loader->hide();
  lblAddress->hide();
  edtAddress->hide();
  btnCopy->hide();
  lblTitle->setText(TranslatedText("Autorizzazione non riuscita"));
  lblInfo->setText(text);
  btnCancel->hide();
  btnOk->show();
  btnOk->setDefault(true);
  btnOk->setFocus();
  // The width is fixed, so only the height shrinks.
  adjustSize();  // without the address rows
}

// Accept, reject, the close button and Escape all end here. With a listener still alive, the wait
// is cancelled and the listener's Result becomes the outcome before the listener is destroyed.
void TCloudDestAUthorization::done(int result) {
  if (listener_) {
    listener_->Cancel();  // nothing when the wait has already ended
    FRedirect = listener_->Result();
    listener_.reset();
  }
  QDialog::done(result);
}

}  // namespace vandrel
