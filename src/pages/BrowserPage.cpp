// The browser page's construction and teardown, and the helpers its parts share: the log
// labels, the error tests, the selection and the store. The layout, the operations, the
// containers and the transfer controller live in the BrowserPage*.cpp files beside it.
#include "pages/BrowserPage.h"

#include <QAction>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "diag/CloudErrorLog.h"
#include "diag/FileLog.h"
#include "lang/widgets/LanguageForm.h"
#include "pages/BrowserPageText.h"
#include "pages/transfer/ServiceFactory.h"
#include "storage/OAuthSignIn.h"
#include "storage/StormcaskError.h"

namespace vandrel {
using namespace browser;
namespace {

// Every service client's code for "the service answered with an error status".
constexpr int kServiceAnsweredWithError = 129029;

}  // namespace

TBrowserPage::TBrowserPage(QWidget* parent, const QString& formName, TServiceCode service,
                           std::unique_ptr<HttpTransport> transport)
    : TBrowserPage(parent, formName, MakeCloudService(service, StopRequestsWhileClosing(std::move(transport)))) {}

TBrowserPage::TBrowserPage(QWidget* parent, const QString& formName, std::unique_ptr<CloudService> service)
    : TBaseForm(parent), service_(std::move(service)) {
  setObjectName(formName);
  credentials_.Service = service_->Code();
  folderTree_ = !service_->Capabilities().Containers;
  BuildLayout();
  ConnectSignals();
  SetUpTransfers();
  PanelRight->setEnabled(false);
  // Container actions only where the service has containers.
  const bool containers = service_->Capabilities().Containers;
  btnAddBuket->setVisible(containers);
  actTreeAdd->setVisible(containers);
  actTreeDelete->setVisible(containers);
  BuildFolderControls();
  SetUpNavigation();
  SetUpItemActions();
  // The module exists from the start, so a batch never waits for a successful probe.
  EnsureTransferManager();
}

void TBrowserPage::Connection(const ConnectionRequest& request) {
  if (SignsInThroughBrowser(ServiceCode())) {
    ConnectWithTokens();
    AggiornaContenitori();
    if (service_->Capabilities().Quota) LoadAccountInfo();
    Post([this] { CaricaLimite(); });
    return;
  }
  {
    std::lock_guard guard(FClientLock);
    if (!request.ID.empty()) credentials_.User = request.ID;
    if (!request.Key.empty()) credentials_.Secret = request.Key;
    credentials_.DevStorage = request.DevMode;
    service_->SetCredentials(credentials_);
  }
  AggiornaContenitori();
  Post([this] { CaricaLimite(); });
}

void TBrowserPage::TranslatePage() { TranslateWindow(this, std::string(LogClass()) + ".FormCreate"); }

TBrowserPage::~TBrowserPage() { Shutdown(); }

void TBrowserPage::CancelOperations() {
  // Closing the tab or the window stops the transfers as "Interrompi" does; the destructor then
  // waits for the worker.
  TBaseForm::CancelOperations();
  Interrompi();
  service_->Abort();
}

void TBrowserPage::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  FIdleTimer->stop();
  CancelOperations();
  WaitForTasks();
}

// --- Service hooks with a common answer

QString TBrowserPage::QueueDestination(const TQueueItem& item) const {
  return q(item.Container.empty() ? item.DestinationPath : item.Container + " - " + item.DestinationPath);
}

void TBrowserPage::ProbeService() {
  std::lock_guard guard(FClientLock);
  service_->Probe();
}

std::string TBrowserPage::LastListedContainer() const {
  std::lock_guard guard(lastListedLock_);
  return lastListed_;
}

ConnectionStore TBrowserPage::Store() const { return ConnectionStore(StoreFile()); }

// --- Helpers

int TBrowserPage::ErrorCodeOf(const std::exception& error) {
  if (auto* e = dynamic_cast<const EStormcaskError*>(&error)) return e->ErrorCode();
  return 0;
}

bool TBrowserPage::IsConnectionFailure(const std::exception& error) {
  return ErrorCodeOf(error) == HttpsErrorCodes::ConnectionFailed;
}

bool TBrowserPage::IsServiceError(const std::exception& error) {
  return dynamic_cast<const EStormcaskError*>(&error) && !dynamic_cast<const EElHTTPSClientError*>(&error);
}

bool TBrowserPage::IsServiceRefusal(const std::exception& error) {
  return IsServiceError(error) && ErrorCodeOf(error) == kServiceAnsweredWithError;
}

void TBrowserPage::LogText(const std::string& what, const std::string& text) const {
  LogError(std::string(LogClass()) + "." + what, text);
  if (const char* service = CloudErrorService()) {
    // The operation alone names the line: "Errore Dropbox GetFolderContent".
    const std::string operation = what.substr(0, what.find(" > "));
    WriteCloudError(CloudErrorLabel(std::string("Errore ") + service + " " + operation), text);
  }
}

void TBrowserPage::LogFailure(const std::string& what, const std::exception& error) const {
  if (auto* e = dynamic_cast<const EStormcaskError*>(&error))
    LogText(what, std::to_string(e->ErrorCode()) + ":" + e->what());
  else
    LogText(what, error.what());
}

void TBrowserPage::PostBox(PageMessageKind kind, const QString& text) {
  Post([this, kind, text] { PageMessage(this, kind, text); });
}

void TBrowserPage::PostConnectionError() {
  Post([this] { ShowConnectionError(); });
}

std::string TBrowserPage::SelectedContainer() const {
  if (folderTree_) return {};
  QTreeWidgetItem* node = tvwFolders->currentItem();
  if (!node || node == root_) return {};
  // A folder node of a container belongs to the container at the top of its branch.
  while (node->parent() && node->parent() != root_) node = node->parent();
  return s(node->text(0));
}

bool TBrowserPage::PlaceSelected() const {
  return folderTree_ ? tvwFolders->currentItem() != nullptr : !SelectedContainer().empty();
}

std::vector<PageEntry> TBrowserPage::SelectedEntries() const {
  std::vector<PageEntry> rows;
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvwFiles->topLevelItem(i);
    // A row the filter hides is never acted on, even when a range selection spans it.
    if (!item->isSelected() || item->isHidden()) continue;
    PageEntry e;
    e.Name = s(item->data(0, kNameRole).toString());
    e.IsFolder = item->data(0, kFolderRole).toBool();
    rows.push_back(e);
  }
  return rows;
}

std::string TBrowserPage::ClientLabel(const std::string& what, const std::string& call) const {
  return what + " > " + ClientName() + "." + call;
}

// --- Logout

void TBrowserPage::Logout() {
  if (!PageMessage(this, PageMessageKind::Question,
                   Tr("Sei sicuro di volerti disconnettere da") + " " + q(SectionName) + " ?"))
    return;
  try {
    Store().Logout(SectionName, ServiceCode());
  } catch (const std::exception& e) {
    LogText("btnDisconnectClick", e.what());
  }
  // Nothing of this connection goes on once its credentials are gone; with its rows cleared
  // the tab closes without a second question.
  Interrompi();
  emit CloseRequested();  // the main window closes the tab from its event loop
}

}  // namespace vandrel
