#pragma once
// The rows of a page's transfer queue, found by the queue item's id, and the delegate that
// paints each row's progress bar with percent, speed and time left.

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
  bool Failed = false;
  QString Error;  // the reason of the failure, or of the last attempt of a row that waits again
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
  // Success removes the row; a failure keeps it, marked, with its reason, until the user
  // removes it (RemoveFailed, ClearFailed) or Clear.
  void Finished(uint64_t id, const QString& error);
  // The item went back to the queue (its connection was lost): the row waits again.
  void Requeued(uint64_t id, const QString& reason);
  void ClearFailed();
  // Removes those of the given rows that failed; rows still to run stay.
  void RemoveFailed(const std::vector<int>& rows);
  // Removes the rows still to run, keeping the failed ones.
  void ClearPending();
  void Clear();
  int FailedCount() const;
  int PendingCount() const { return rowCount() - FailedCount(); }

  const TNodeData* Row(int row) const;
  int RowOf(uint64_t id) const;

 private:
  void changed(int row);
  void removeRowsIf(const std::function<bool(int row)>& remove);
  std::vector<TNodeData> rows_;
};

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
