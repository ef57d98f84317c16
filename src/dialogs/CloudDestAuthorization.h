#pragma once
// The small window that waits while the user authorizes the program in the web browser. It opens
// the authorization address in the browser, shows the same address with a copy button (for when
// no browser opens here: a remote desktop, a browser on another machine), and receives the
// browser's redirect through the sign-in listener, whose answer reaches the window on the
// user-interface thread. It can be cancelled at any time, stops the listener when it closes, and
// tells the user in its own words when the service refused the authorization.

#include <QDialog>
#include <memory>
#include <string>

#include "storage/OAuthLoopbackListener.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vandrel {

class TCloudDestAUthorization : public QDialog {
  Q_OBJECT

 public:
  explicit TCloudDestAUthorization(QWidget* owner = nullptr);
  ~TCloudDestAUthorization() override;

  // The whole use by a page or a window, on the user-interface thread: waits modally for the
  // redirect carrying `state` after opening `address` in the browser, then brings the program
  // back in front. The outcome is Code, ServiceError (after the user has read why) or Cancelled.
  // A listener port that cannot be opened is shown in the window and then raised as
  // EElOAuthListenerError.
  static OAuthRedirect Authorize(QWidget* owner, const std::string& address, const std::string& state);

  // Starts listening on `port` (the [OAuth] RedirectPort setting when negative) for the redirect
  // carrying `state`, then opens `address` in the browser. When the port cannot be opened the
  // window says so, the browser is not opened, and the listener's error is rethrown.
  void Activate(const std::string& address, const std::string& state, int port = -1);

  // What the browser brought back so far (Waiting until then).
  const OAuthRedirect& Redirect() const { return FRedirect; }
  // The authorization code; empty unless a code came.
  const std::string& FToken() const { return FRedirect.Code; }
  bool Listening() const { return listener_ != nullptr; }
  int ListenerPort() const { return listener_ ? listener_->Port() : 0; }

  // Controls tests look at.
  QLabel* TitleLabel() const { return lblTitle; }
  QLabel* InfoLabel() const { return lblInfo; }
  QLineEdit* AddressBox() const { return edtAddress; }
  QPushButton* CopyButton() const { return btnCopy; }
  QPushButton* CancelButton() const { return btnCancel; }
  QPushButton* OkButton() const { return btnOk; }

 protected:
  void done(int result) override;

 private:
  void BuildControls();
  void CopyAddress();
  // On the user-interface thread, once the listener's wait has ended.
  void Caught(const OAuthRedirect& redirect);
  void ShowFailure(const QString& text);

  QProgressBar* Loader = nullptr;
  QLabel* lblTitle = nullptr;
  QLabel* lblInfo = nullptr;
  QLabel* lblAddress = nullptr;
  QLineEdit* edtAddress = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnOk = nullptr;

  std::unique_ptr<OAuthLoopbackListener> listener_;
  OAuthRedirect FRedirect;
};

// The dialog's words for a service's "error" answer, translated (the raw code is never shown
// alone; the service's own description follows as a detail).
QString AuthorizationErrorText(const OAuthRedirect& redirect);

}  // namespace vandrel
