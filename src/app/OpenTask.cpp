#include "app/OpenTask.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <filesystem>

#include "app/ErrorReport.h"
#include "dialogs/MessageBoxes.h"
#include "pages/BaseForm.h"
#include "store/CipherException.h"
#include "store/ConnectionCredentials.h"
#include "store/ConnectionStore.h"

namespace vandrel {

OpenTask::OpenTask(ConnectionRequest request, TBaseForm* page, QObject* owner,
                   std::function<void()> onFinished)
    : request_(std::move(request)),
      page_(page),
      ownerRaw_(owner),
      onFinished_(std::move(onFinished)) {}

void OpenTask::Launch() {
  std::shared_ptr<OpenTask> self = shared_from_this();
  QThreadPool::globalInstance()->start([self] { self->Run(); });
}

void OpenTask::CompleteFromStore() {
  ConnectionRequest& r = request_;
  const ConnectionStore store(std::filesystem::path(std::u8string(r.FileName.begin(), r.FileName.end())));
  const std::string& name = r.SectionName;
  const TServiceCode service = ServiceCodeOf(r.Service);
  const bool keyPair = service == TServiceCode::Azure || service == TServiceCode::AmazonS3;
  if (keyPair && (!r.ID.empty() || (service == TServiceCode::Azure && r.DevMode))) {
    // A fresh entry from the connection manager, written as one change of the store.
    store.SaveConnection(name, KeyPairCredentials(service, r.ID, r.Key, service == TServiceCode::Azure && r.DevMode),
                         r.Note);
    return;
  }
  const ServiceCredentials stored = LoadCredentials(store, name, service);
  switch (service) {
    case TServiceCode::GoogleDrive:
    case TServiceCode::OneDrive:
      r.Token = stored.RefreshToken;
      break;
    case TServiceCode::Dropbox:
      r.Token = stored.AccessToken;
      r.TokenExpiration = ExpiryNumber(stored.Expires);
      break;
    case TServiceCode::Azure:
    case TServiceCode::AmazonS3:
      r.ID = stored.User;
      r.Key = stored.Secret;
      r.DevMode = stored.DevStorage;
      break;
    case TServiceCode::None:
      break;
  }
}

void OpenTask::ShowFailure(const QString& reason) {
  if (!page_) return;
  QString text = TranslatedText("Impossibile aprire la connessione") + " \"" +
                 QString::fromStdString(request_.SectionName) + "\"";
  if (!reason.isEmpty()) text += ":\n" + reason;
  // On the user-interface thread, while the page is certainly alive (see Run).
  QMetaObject::invokeMethod(
      qApp,
      [this, text] {
        if (!abandoned_) page_->ShowOpenFailure(text);
      },
      Qt::BlockingQueuedConnection);
}

void OpenTask::Run() {
  setStatus(Status::Running);
  try {
    // The credentials are written even while the service has no page, so that an entry made
    // in the connection manager is never lost.
    CompleteFromStore();
    if (page_ && !abandoned_) {
      page_->Connection(request_);
      // Start runs on the user-interface thread and only for a page that is still shown. The
      // page is alive here: it is not freed before this task has finished.
      QMetaObject::invokeMethod(
          qApp,
          [this] {
            if (!abandoned_) page_->Start();
          },
          Qt::BlockingQueuedConnection);
    }
  } catch (const ECipherException& e) {
    // The tab stays, and tells why nothing is shown in it; Start does not run.
    ReportOpenFailure(request_.SectionName, e.what());
    ShowFailure(TranslatedText("Le credenziali salvate non possono essere lette: inserirle di nuovo in "
                               "Gestione connessioni."));
  } catch (const std::exception& e) {
    ReportOpenFailure(request_.SectionName, e.what());
    ShowFailure(QString::fromStdString(e.what()));
  } catch (...) {
    ReportOpenFailure(request_.SectionName, "unknown error");
    ShowFailure(QString());
  }
  // From here on the page is not touched; the owner may run onFinished_ before Finished is set.
  pageReleased_ = true;
  if (onFinished_) {
    // Queued with the owner as context: dropped if the owner is gone by then.
    QMetaObject::invokeMethod(ownerRaw_, onFinished_, Qt::QueuedConnection);
  }
  setStatus(Status::Finished);
}

}  // namespace vandrel
