// The browser page's construction and teardown, and the helpers its parts share: the log
// labels, the error tests, the selection and the store. The layout, the operations, the
// containers and the transfer controller live in the BrowserPage*.cpp files beside it.
#include "pages/BrowserPage.h"

#include <QTimer>
#include <QTreeWidget>

#include "diag/FileLog.h"
#include "lang/widgets/LanguageForm.h"
#include "pages/BrowserPageText.h"
#include "storage/StormcaskError.h"

namespace vandrel {
using namespace browser;

TBrowserPage::TBrowserPage(QWidget* parent, const QString& formName) : TBaseForm(parent) {
  setObjectName(formName);
  BuildLayout();
  ConnectSignals();
  SetUpTransfers();
  PanelRight->setEnabled(false);
}

void TBrowserPage::TranslatePage() { TranslateWindow(this, std::string(LogClass()) + ".FormCreate"); }

TBrowserPage::~TBrowserPage() { Shutdown(); }

void TBrowserPage::CancelOperations() {
  // Closing the tab or the window stops the transfers as "Interrompi" does; the destructor then
  // waits for the worker.
  TBaseForm::CancelOperations();
  Interrompi();
  AbortRemoteCalls();
}

void TBrowserPage::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  FIdleTimer->stop();
  CancelOperations();
  WaitForTasks();
}

// --- Service hooks with a common answer

QString TBrowserPage::QueueDestination(const TQueueItem& item) const { return q(item.DestinationPath); }

ConnectionStore TBrowserPage::Store() const { return ConnectionStore(StoreFile()); }

// --- Helpers

int TBrowserPage::ErrorCodeOf(const std::exception& error) {
  if (auto* e = dynamic_cast<const EStormcaskError*>(&error)) return e->ErrorCode();
  return 0;
}

bool TBrowserPage::IsConnectionFailure(const std::exception& error) {
  return ErrorCodeOf(error) == HttpsErrorCodes::ConnectionFailed;
}

void TBrowserPage::LogText(const std::string& what, const std::string& text) const {
  LogError(std::string(LogClass()) + "." + what, text);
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
  QTreeWidgetItem* node = tvwFolders->currentItem();
  if (!node || node == root_) return {};
  return s(node->text(0));
}

std::vector<PageEntry> TBrowserPage::SelectedEntries() const {
  std::vector<PageEntry> rows;
  for (int i = 0; i < lvwFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvwFiles->topLevelItem(i);
    if (!item->isSelected()) continue;
    PageEntry e;
    e.Name = s(item->text(0));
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
