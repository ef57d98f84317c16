#pragma once
// The rows of a page's transfer queue, found by the queue item's id, and the delegate that
// paints each row's progress bar with percent, speed and time left, or the row's state.
//
// A row waits, runs, and then is done (it leaves after a moment, or when its batch ends),
// failed with its reason or stopped (both stay until the user removes them or sends them
// again). The totals count the items and bytes of the whole batch: every row added since the
// queue last had nothing waiting or running.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

#include "pages/transfer/QueueItem.h"
#include "pages/transfer/TransferProgress.h"

namespace vandrel {

// The data of one queue row.
struct TNodeData {
  uint64_t Id = 0;
  QString PercorsoLocale;
  QString Destinazione;  // as shown (a page may prefix it with its container)
  QString Dimensione;
  TOperationType Stato = TOperationType::otDownload;
  int Percent = 0;
  double BytesPerSecond = 0;
  double SecondsLeft = -1;
  bool Running = false;
  bool Failed = false;   // failed or stopped: the row stays until it is removed or sent again
  bool Stopped = false;  // with Failed: the user stopped it
  bool Done = false;     // succeeded: the row leaves after a moment
  QString Error;  // the reason of the failure, or of the last attempt of a row that waits again
  int64_t BytesDone = 0;  // of a running row
  bool Counted = false;   // part of the totals of the current batch
  TQueueItem Item;        // what the row transfers, to send it again
};

enum class QueueRowState { Waiting, Running, Done, Failed, Stopped };
QueueRowState StateOf(const TNodeData& node);

// What the batch has done so far.
struct QueueTotals {
  int Items = 0;
  int ItemsDone = 0;
  int64_t Bytes = 0;
  int64_t BytesDone = 0;
};

class QueueModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { ColLocal, ColDestination, ColSize, ColState, ColProgress, ColumnCount };
  // The row's TNodeData pointer (const), for the delegate.
  static constexpr int NodeRole = Qt::UserRole + 1;

  explicit QueueModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Appends rows in one insertion.
  void AddRows(const std::vector<TNodeData>& rows);
  void Started(uint64_t id);
  void Progress(uint64_t id, const ProgressSnapshot& snapshot);
  // Success marks the row done, and it leaves after the done-row delay (at once when the delay
  // is 0); a failure keeps it, marked, with its reason (`stopped`: the user stopped it), until
  // the user removes it (RemoveFailed, ClearFailed, ClearFinished), sends it again (TakeFailed)
  // or Clear.
  void Finished(uint64_t id, const QString& error, bool stopped = false);
  void SetDoneRowDelay(int milliseconds) { doneDelayMs_ = milliseconds; }
  // Removes the rows that are done.
  void RemoveDone();
  // Removes the failed and stopped rows and gives back their items, in queue order.
  std::vector<TQueueItem> TakeFailed();
  // Removes every row that is not waiting or running.
  void ClearFinished();
  // Removes the row of a waiting item (one the queue gave up before it ran).
  void RemoveWaiting(uint64_t id);
  QueueTotals Totals() const;
  // The item went back to the queue (its connection was lost): the row waits again.
  void Requeued(uint64_t id, const QString& reason);
  void ClearFailed();
  // Removes those of the given rows that failed; rows still to run stay.
  void RemoveFailed(const std::vector<int>& rows);
  // Removes the rows still to run, keeping the failed ones.
  void ClearPending();
  void Clear();
  int FailedCount() const;
  // Rows waiting or running.
  int PendingCount() const;

  const TNodeData* Row(int row) const;
  int RowOf(uint64_t id) const;

 signals:
  // The totals changed (a row added, moved on or removed).
  void totalsChanged();

 private:
  void changed(int row);
  void removeRowsIf(const std::function<bool(int row)>& remove);
  // A counted row leaves the batch without being done: it no longer counts.
  void uncount(const TNodeData& node);
  std::vector<TNodeData> rows_;
  int doneDelayMs_ = 0;
  QueueTotals totals_;  // Items, Bytes and what finished rows did; running rows add theirs
};

// "312 of 2000 files, 1.2 GB of 3.4 GB" (translated); empty when the batch has no item.
QString FormatQueueTotals(const QueueTotals& totals);

class QueueProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// "1.2 MB/s" and "1:05" texts of the bar.
QString FormatSpeed(double bytesPerSecond);
QString FormatTimeLeft(double seconds);

}  // namespace vandrel
