// The browser page's transfer controller: the queue and its rows, the scheduler that starts one
// worker per batch with the connection's credentials and limit, the stop, and the upload limit.
#include "pages/BrowserPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QTreeView>

#include "pages/BrowserPageText.h"
#include "pages/QueueModel.h"
#include "pages/transfer/TransferModuleFactory.h"
#include "storage/CloudUtils.h"

namespace vandrel {
using namespace browser;
namespace {

constexpr int kMaxLimitKb = 100000;

}  // namespace

void TBrowserPage::SetUpTransfers() {
  FOperationsQueue.OnPush = [this](const TQueueItem& item) {
    // Pushes happen on the user-interface thread (Enqueue), which collects the rows and adds
    // them in one insertion.
    TNodeData row;
    row.Id = item.Id;
    row.PercorsoLocale = q(item.SourcePath);
    row.Destinazione = QueueDestination(item);
    row.Dimensione = q(TCloudUtils::FormatByteSize(item.Size < 0 ? 0 : item.Size));
    row.Stato = item.Operation;
    if (pendingRows_) pendingRows_->push_back(row);
  };

  FIdleTimer = new QTimer(this);
  FIdleTimer->setInterval(100);
  connect(FIdleTimer, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
  FIdleTimer->start();
}

void TBrowserPage::Enqueue(const std::vector<TQueueItem>& items) {
  if (items.empty() || Closing()) return;
  std::vector<TNodeData> rows;
  pendingRows_ = &rows;
  for (const auto& item : items) FOperationsQueue.Push(item);
  pendingRows_ = nullptr;
  queueModel_->AddRows(rows);
}

// --- The batch

void TBrowserPage::EnsureTransferManager() {
  if (!FTransferManager) {
    FTransferManager = CreateTransferModule(static_cast<int>(ServiceCode()));
    if (FTransferManager) worker_ = std::make_unique<TransferWorker>(FOperationsQueue, *FTransferManager);
  }
}

void TBrowserPage::ApplicationEvents1Idle() {
  // While the service is out of reach the queue waits; it goes on once a retry got through.
  if (FInProgress || Closing() || ConnectionErrorShown() || FOperationsQueue.Count() == 0) return;
  StartBatch();
}

void TBrowserPage::StartBatch() {
  FInProgress = true;
  // The batch always has a module, also when the page never reached its service at start.
  EnsureTransferManager();
  if (!worker_) {  // a service without a transfer module: its rows stay queued, on show
    FInProgress = false;
    return;
  }
  if (FCancel) worker_->Stop();
  TransferSettings settings;
  try {
    settings = ReadTransferSettings(Store(), SectionName, ServiceCode());
  } catch (const std::exception& e) {
    LogText("ApplicationEvents1Idle", e.what());
  }

  RunTask([this, settings] {
    auto paused = std::make_shared<bool>(false);
    TransferBatchEvents events;
    events.InitializeFailed = [this](const std::string& error) {
      LogText("ApplicationEvents1Idle > FTransferManager.Initialize", error);
    };
    events.ItemStarted = [this](const TQueueItem& item) {
      Post([this, id = item.Id] { queueModel_->Started(id); });
    };
    events.Progress = [this](const TQueueItem& item, const ProgressSnapshot& snapshot) {
      Post([this, id = item.Id, snapshot] { queueModel_->Progress(id, snapshot); });
    };
    auto logFailure = [this](const TQueueItem& item, const std::string& error) {
      LogText(item.Operation == TOperationType::otUpload ? "ApplicationEvents1Idle > FTransferManager.Upload"
                                                         : "ApplicationEvents1Idle > FTransferManager.Download",
              error);
    };
    events.ItemFinished = [this, logFailure](const TQueueItem& item, const std::string& error) {
      if (!error.empty()) logFailure(item, error);
      Post([this, id = item.Id, error = q(error)] { queueModel_->Finished(id, error); });
    };
    events.ConnectionLost = [this, logFailure, paused](const TQueueItem& item, const std::string& error) {
      // A service that still answers failed this item alone; one out of reach fails every item
      // left, so the queue waits for it instead. A stop given while the probe waited holds: the
      // item must not go back to a queue "Interrompi" has emptied.
      if (Closing() || Probe("ApplicationEvents1Idle") != ProbeResult::Unreachable || FCancel) return false;
      logFailure(item, error);
      *paused = true;
      Post([this, id = item.Id, error = q(error)] {
        queueModel_->Requeued(id, error);
        ShowConnectionError();
      });
      return true;
    };
    worker_->RunBatch(settings, events);
    Post([this, paused] {
      FInProgress = false;
      if (!*paused) {
        ExploreContainer(ExploreMode::Reload);
        // What the batch took or freed shows in the quota strip.
        if (service_->Capabilities().Quota) RunTask([this] { LoadAccountInfo(); });
      }
      emit BatchDone();
    });
  });
}

void TBrowserPage::Interrompi() {
  FOperationsQueue.Clear();
  // What failed stays on show; only what was still to run goes.
  queueModel_->ClearPending();
  FCancel = true;
  if (worker_) worker_->Stop();
  if (FTransferManager) FTransferManager->Abort();
}

void TBrowserPage::LimitLoadFailed(const std::exception& error) const { LogText("CaricaLimite", error.what()); }
bool TBrowserPage::OperationInProgress() const {
  // Failed rows stay for the user to read; they are nothing in progress.
  return FOperationsQueue.Count() > 0 || queueModel_->PendingCount() > 0;
}

void TBrowserPage::RemoveSelectedFailedRows() {
  std::vector<int> rows;
  for (const QModelIndex& index : VSTqueue->selectionModel()->selectedRows()) rows.push_back(index.row());
  queueModel_->RemoveFailed(rows);
}

// --- Upload limit

void TBrowserPage::CaricaLimite() {
  loadingLimit_ = true;
  try {
    const int64_t limit = Store().Limit(SectionName);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);  // the edit takes digits only
    const QString text = locale.toString(static_cast<qlonglong>(limit / 1000));
    EdLimit->setText(text);
    CbLimit->setChecked(text != "0");
  } catch (const std::exception& e) {
    LimitLoadFailed(e);
  }
  loadingLimit_ = false;
}

void TBrowserPage::SalvaLimite() {
  if (loadingLimit_) return;
  bool ok = false;
  qlonglong value = EdLimit->text().toLongLong(&ok);
  if (ok && value > kMaxLimitKb) {
    EdLimit->setText(QString::number(kMaxLimitKb));  // comes back here with the capped value
    return;
  }
  try {
    if (!CbLimit->isChecked())
      Store().SetLimit(SectionName, 0);
    else if (ok && value > 0)
      Store().SetLimit(SectionName, value * 1000);
  } catch (const std::exception& e) {
    LogText("SalvaLimite", e.what());
  }
}

}  // namespace vandrel
