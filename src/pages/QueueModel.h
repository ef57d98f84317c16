#pragma once
// The rows of a page's transfer queue, found by the queue item's id, and the delegate that
// paints each row's progress bar with percent, speed and time left.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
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
  QString Error;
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
  // Success removes the row; a failure keeps it, marked, until ClearFailed or Clear.
  void Finished(uint64_t id, const QString& error);
  void ClearFailed();
  void Clear();

  const TNodeData* Row(int row) const;
  int RowOf(uint64_t id) const;

 private:
  void changed(int row);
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
