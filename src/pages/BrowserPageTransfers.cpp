// The browser page's transfer controller: the queue and its rows, the scheduler that starts a
// batch on the connection's number of workers with its credentials and limit, the stops (all,
// or the selected rows), the queue's commands and totals, the upload limit and the transfers at
// once.
#include "pages/BrowserPage.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>
#include <QTreeView>

#include "pages/BrowserPageText.h"
#include "pages/QueueModel.h"
#include "pages/transfer/TransferModuleFactory.h"
#include "storage/CloudUtils.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"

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
    row.Item = item;
    if (pendingRows_) pendingRows_->push_back(row);
  };
  queueModel_->SetDoneRowDelay(static_cast<int>(BuildConfig::Integer("Queue", "DoneRowDelay", 2000)));
  SetUpQueueControls();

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

void TBrowserPage::SetUpQueueControls() {
  // Below the upload limit: how many transfers run at once.
  auto* transfers = new QHBoxLayout;
  auto* label = new QLabel(Tr("Trasferimenti paralleli"), PanelLeft);
  label->setObjectName("lblTransfers");
  SeTransfers = new QSpinBox(PanelLeft);
  SeTransfers->setObjectName("SeTransfers");
  SeTransfers->setRange(1, ConnectionStore::kMaxTransfers);
  transfers->addWidget(label);
  transfers->addStretch();
  transfers->addWidget(SeTransfers);
  if (auto* left = qobject_cast<QBoxLayout*>(PanelLeft->layout())) left->addLayout(transfers);
  connect(SeTransfers, &QSpinBox::valueChanged, this, [this] { SalvaTrasferimenti(); });

  // Above the queue: what the batch has done.
  lblQueueTotals = new QLabel(PanelButtom);
  lblQueueTotals->setObjectName("lblQueueTotals");
  lblQueueTotals->hide();
  if (auto* bottom = qobject_cast<QBoxLayout*>(PanelButtom->layout())) bottom->insertWidget(0, lblQueueTotals);
  connect(queueModel_, &QueueModel::totalsChanged, this, [this] {
    const QString text = FormatQueueTotals(queueModel_->Totals());
    lblQueueTotals->setText(text);
    lblQueueTotals->setVisible(!text.isEmpty() && queueModel_->rowCount() > 0);
  });

  // The queue's menu: beside "Interrompi" and the removal of failed rows.
  auto add = [this](const char* name, const char* text) {
    QAction* action = popQueue->addAction(Tr(text));
    action->setObjectName(name);
    return action;
  };
  actCancelRows = add("Annulla1", "Annulla");
  actRetryFailed = add("RiprovaNonRiusciti1", "Riprova non riusciti");
  actClearQueue = add("Svuota1", "Svuota");
  connect(actCancelRows, &QAction::triggered, this, [this] { CancelSelectedRows(); });
  connect(actRetryFailed, &QAction::triggered, this, [this] { RetryFailed(); });
  connect(actClearQueue, &QAction::triggered, this, [this] { ClearFinishedRows(); });
  connect(popQueue, &QMenu::aboutToShow, this, [this] {
    actRetryFailed->setEnabled(queueModel_->FailedCount() > 0);
    actClearQueue->setEnabled(queueModel_->rowCount() > queueModel_->PendingCount());
    actCancelRows->setEnabled(VSTqueue->selectionModel()->hasSelection());
  });
}

void TBrowserPage::EnsureTransferManager() {
  if (!FTransferManager) {
    FTransferManager = CreateTransferModule(static_cast<int>(ServiceCode()));
    if (!FTransferManager) return;
    // The first worker uses the page's module; every further one gets its own.
    worker_ = std::make_unique<ParallelTransfers>(
        FOperationsQueue, [this, code = static_cast<int>(ServiceCode()), first = true]() mutable {
          if (std::exchange(first, false)) return BorrowTransferModule(*FTransferManager);
          return CreateTransferModule(code);
        });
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
      const bool stopped = error == DataStorageMessages::Interrupted;
      Post([this, id = item.Id, error = q(error), stopped] { queueModel_->Finished(id, error, stopped); });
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
      queueModel_->RemoveDone();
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

void TBrowserPage::RetryFailed() {
  std::vector<TQueueItem> items = queueModel_->TakeFailed();
  if (items.empty()) return;
  ClearStop();  // sent again by the user: an earlier "Interrompi" no longer holds
  Enqueue(items);
}

void TBrowserPage::ClearFinishedRows() { queueModel_->ClearFinished(); }

void TBrowserPage::CancelSelectedRows() {
  std::vector<uint64_t> ids;
  for (const QModelIndex& index : VSTqueue->selectionModel()->selectedRows())
    if (const TNodeData* row = queueModel_->Row(index.row())) ids.push_back(row->Id);
  for (const uint64_t id : ids) {
    const TNodeData* row = queueModel_->Row(queueModel_->RowOf(id));
    if (!row || row->Failed || row->Done) continue;
    if (FOperationsQueue.Remove(id))
      queueModel_->RemoveWaiting(id);  // it never ran
    else if (worker_)
      worker_->StopItem(id);  // running, or taken just now: it ends as stopped
  }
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
    SeTransfers->setValue(Store().Transfers(SectionName));
  } catch (const std::exception& e) {
    LimitLoadFailed(e);
  }
  loadingLimit_ = false;
}

void TBrowserPage::SalvaTrasferimenti() {
  if (loadingLimit_) return;
  try {
    Store().SetTransfers(SectionName, SeTransfers->value());
  } catch (const std::exception& e) {
    LogText("SalvaTrasferimenti", e.what());
  }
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
