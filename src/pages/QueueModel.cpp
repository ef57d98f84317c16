/*
 * Keeps the transfer queue as a table model over a vector of TNodeData rows, updated by Started,
 * Progress, Finished and Requeued calls that find their row by id, and paints the progress column
 * with its own delegate. Next to the rows it keeps batch totals: AddRows counts new rows, a
 * success adds to the done figures, and removing an unfinished counted row takes it back out. A
 * batch ends when nothing is waiting or running, and the next AddRows starts the totals from zero.
 * The delegate reaches each row through NodeRole, a pointer into the vector that holds only until
 * rows change.
 */
#include "pages/QueueModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "lang/Translation.h"
#include "pages/PageDialogs.h"
#include "pages/PageIcons.h"
#include "storage/CloudUtils.h"

namespace vandrel {

QString FormatSpeed(double bytesPerSecond) {
  // Zero or a negative speed gives an empty text, which the delegate then leaves out.
  if (bytesPerSecond <= 0) return {};
  return QString::fromStdString(TCloudUtils::FormatByteSize(static_cast<int64_t>(bytesPerSecond))) + "/s";
}

QString FormatTimeLeft(double seconds) {
  if (seconds < 0) return {};
  // Seconds round up, so 0.2 shows as 0:01; e.g. 3725 gives 1:02:05 and 125 gives 2:05.
  const auto s = static_cast<long long>(std::ceil(seconds));
  if (s >= 3600) return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

QueueRowState StateOf(const TNodeData& node) {
  // A failure outranks the other flags; a stopped transfer is a failure marked Stopped and gets
  // its own state.
  if (node.Failed) return node.Stopped ? QueueRowState::Stopped : QueueRowState::Failed;
  if (node.Done) return QueueRowState::Done;
  return node.Running ? QueueRowState::Running : QueueRowState::Waiting;
}

QString FormatQueueTotals(const QueueTotals& totals) {
  if (totals.Items == 0) return {};
  const auto size = [](int64_t bytes) { return TCloudUtils::FormatByteSize(bytes); };
  return QString::fromStdString(TranslateMsgBox("@1 di @2 file, @3 di @4", std::to_string(totals.ItemsDone),
                                                std::to_string(totals.Items), size(totals.BytesDone),
                                                size(totals.Bytes)));
}

QueueModel::QueueModel(QObject* parent) : QAbstractTableModel(parent) {}

int QueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TNodeData& node = rows_[index.row()];
  // Hands the delegate a raw pointer into rows_; it is no longer valid after any insertion or
  // removal.
  if (role == NodeRole) return QVariant::fromValue(static_cast<const void*>(&node));
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case ColLocal: return node.PercorsoLocale;
      case ColDestination: return node.Destinazione;
      case ColSize: return node.Dimensione;
      case ColState: return node.Stato == TOperationType::otDownload ? QStringLiteral("Download") : QStringLiteral("Upload");
      default: return {};
    }
  }
  if (role == Qt::DecorationRole && index.column() == ColLocal)
    return PageIconFor(node.Stato == TOperationType::otDownload ? PageIcon::QueueDownload : PageIcon::QueueUpload);
  // Only Failed rows are drawn in this colour; Stopped rows keep the default.
  if (role == Qt::ForegroundRole && StateOf(node) == QueueRowState::Failed) return QColor(0xa3, 0x1f, 0x1f);
  if (role == Qt::ToolTipRole) {
    if (!node.Error.isEmpty()) return node.Error;
    // The error shows as tooltip on every column; without one, the local and destination columns
    // show their full text.
    if (index.column() <= ColDestination) return index.column() == ColLocal ? node.PercorsoLocale : node.Destinazione;
  }
  if (role == Qt::TextAlignmentRole && index.column() == ColSize) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* titles[] = {"Percorso locale", "Destinazione", "Dimensione", "Stato", "Avanzamento"};
  return section >= 0 && section < ColumnCount ? Tr(titles[section]) : QVariant();
}

void QueueModel::AddRows(const std::vector<TNodeData>& rows) {
  if (rows.empty()) return;
  // With nothing waiting or running the last batch is over: the totals restart, and leftover rows
  // such as failures are marked uncounted so removing them later does not subtract from the new
  // batch.
  if (PendingCount() == 0) {  // a new batch: what is left of the last one is no longer counted
    totals_ = {};
    for (auto& node : rows_) node.Counted = false;
  }
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  // Each row is copied, so Counted is set without touching the caller's vector.
  for (TNodeData node : rows) {
    node.Counted = true;
    ++totals_.Items;
    // A negative size counts as 0 bytes.
    totals_.Bytes += std::max<int64_t>(node.Item.Size, 0);
    rows_.push_back(std::move(node));
  }
  endInsertRows();
  emit totalsChanged();
}

void QueueModel::uncount(const TNodeData& node) {
  // Done rows stay in the totals when they are removed, so the done figures never drop; only an
  // unfinished counted row is taken back out.
  if (!node.Counted || node.Done) return;
  --totals_.Items;
  totals_.Bytes -= std::max<int64_t>(node.Item.Size, 0);
}

QueueTotals QueueModel::Totals() const {
  QueueTotals totals = totals_;
  // Running rows add their partial bytes to a copy, e.g. 500 bytes finished plus a running row at
  // 200 answers 700, while totals_ stays at 500.
  for (const auto& node : rows_)
    if (node.Counted && StateOf(node) == QueueRowState::Running) totals.BytesDone += node.BytesDone;
  return totals;
}

int QueueModel::PendingCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const TNodeData& n) {
    const QueueRowState state = StateOf(n);
    return state == QueueRowState::Waiting || state == QueueRowState::Running;
  }));
}

// Linear search by id; -1 means the row is gone, and every caller then does nothing.
int QueueModel::RowOf(uint64_t id) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Id == id) return static_cast<int>(i);
  return -1;
}

const TNodeData* QueueModel::Row(int row) const {
  return row >= 0 && row < rowCount() ? &rows_[row] : nullptr;
}

void QueueModel::changed(int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); }

void QueueModel::Started(uint64_t id) {
  const int row = RowOf(id);
  if (row < 0) return;
  rows_[row].Running = true;
  changed(row);
}

void QueueModel::Progress(uint64_t id, const ProgressSnapshot& snapshot) {
  const int row = RowOf(id);
  if (row < 0) return;
  TNodeData& node = rows_[row];
  // A progress report alone is enough to mark the row running.
  node.Running = true;
  // An unknown or empty total leaves the bar where it is.
  if (snapshot.Percent >= 0 && snapshot.Total > 0) node.Percent = std::clamp(snapshot.Percent, 0, 100);
  node.BytesPerSecond = snapshot.BytesPerSecond;
  node.SecondsLeft = snapshot.SecondsLeft;
  // A negative current count is read as 0.
  node.BytesDone = std::max<int64_t>(snapshot.Current, 0);
  changed(row);
  emit totalsChanged();
}

void QueueModel::Finished(uint64_t id, const QString& error, bool stopped) {
  const int row = RowOf(id);
  if (row < 0) return;
  TNodeData& node = rows_[row];
  node.Running = false;
  node.BytesPerSecond = 0;
  // -1 is the value FormatTimeLeft turns into an empty text.
  node.SecondsLeft = -1;
  if (error.isEmpty()) {
    node.Done = true;
    node.Percent = 100;
    if (node.Counted) {
      ++totals_.ItemsDone;
      totals_.BytesDone += std::max<int64_t>(node.Item.Size, 0);
    }
    // With no delay a done row leaves at once; otherwise it stays shown as done until the timer
    // fires.
    if (doneDelayMs_ <= 0) {
      beginRemoveRows({}, row, row);
      rows_.erase(rows_.begin() + row);
      endRemoveRows();
    } else {
      changed(row);
      // The timer looks the id up again because rows may have moved or gone meanwhile, and removes
      // the row only if it is still done; tied to this model, the callback does not run once the
      // model is destroyed.
      QTimer::singleShot(doneDelayMs_, this, [this, id] {
        const int at = RowOf(id);
        if (at >= 0 && rows_[at].Done) removeRowsIf([at](int r) { return r == at; });
      });
    }
  } else {
    // A failed row stays, and so do its counted totals; uncount takes them out when the row is
    // later removed.
    node.Failed = true;
    node.Stopped = stopped;
    node.Error = error;
    changed(row);
  }
  emit totalsChanged();
}

void QueueModel::RemoveDone() {
  removeRowsIf([this](int row) { return rows_[row].Done; });
}

// Failed items are collected in row order before their rows are removed, so the caller gets them
// back to queue again.
std::vector<TQueueItem> QueueModel::TakeFailed() {
  std::vector<TQueueItem> items;
  for (const auto& node : rows_)
    if (node.Failed) items.push_back(node.Item);
  removeRowsIf([this](int row) { return rows_[row].Failed; });
  return items;
}

void QueueModel::ClearFinished() {
  removeRowsIf([this](int row) { return rows_[row].Failed || rows_[row].Done; });
}

void QueueModel::RemoveWaiting(uint64_t id) {
  // Only a waiting row goes; a running row with the same id stays.
  removeRowsIf([this, id](int row) { return rows_[row].Id == id && StateOf(rows_[row]) == QueueRowState::Waiting; });
}

// Progress is reset but Failed and Done are left as they are; the reason goes into Error and so
// becomes the row's tooltip.
void QueueModel::Requeued(uint64_t id, const QString& reason) {
  const int row = RowOf(id);
  if (row < 0) return;
  TNodeData& node = rows_[row];
  node.Running = false;
  node.Percent = 0;
  node.BytesDone = 0;
  node.BytesPerSecond = 0;
  node.SecondsLeft = -1;
  node.Error = reason;
  changed(row);
}

void QueueModel::removeRowsIf(const std::function<bool(int row)>& remove) {
  bool removed = false;
  // Walks from the end, so erasing a row never shifts a row still to be tested; the predicate
  // always sees current indices.
  for (int row = rowCount() - 1; row >= 0; --row) {
    if (!remove(row)) continue;
    // Totals are adjusted while the row still exists, before it is erased.
    uncount(rows_[row]);
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    removed = true;
  }
  if (removed) emit totalsChanged();
}

void QueueModel::ClearFailed() {
  removeRowsIf([this](int row) { return rows_[row].Failed; });
}

void QueueModel::RemoveFailed(const std::vector<int>& rows) {
  // The caller's row numbers stay valid because removal runs from the end: erasing row 5 leaves
  // rows 0 to 4 where they were.
  removeRowsIf([&](int row) { return rows_[row].Failed && std::find(rows.begin(), rows.end(), row) != rows.end(); });
}

void QueueModel::ClearPending() {
  // Waiting, running and done rows all go; only failures remain.
  removeRowsIf([this](int row) { return !rows_[row].Failed; });
}

int QueueModel::FailedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const TNodeData& n) { return n.Failed; }));
}

void QueueModel::Clear() {
  if (rows_.empty()) return;
  // A reset drops rows without uncounting each one, so the totals are zeroed by hand after it.
  beginResetModel();
  rows_.clear();
  endResetModel();
  totals_ = {};
  emit totalsChanged();
}

void QueueProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  if (index.column() != QueueModel::ColProgress) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The row comes through NodeRole; a null pointer draws nothing at all, not even the background.
  const auto* node = static_cast<const TNodeData*>(index.data(QueueModel::NodeRole).value<const void*>());
  if (!node) return;
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
  // The bar is inset 6 pixels at each side and 2 at top and bottom.
  const QRect bar = option.rect.adjusted(6, 2, -6, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QColor(0xb8, 0xc2, 0xcc));
  painter->setBrush(QColor(0xf4, 0xf6, 0xf8));
  painter->drawRoundedRect(QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  QString text;
  const QueueRowState state = StateOf(*node);
  if (state == QueueRowState::Failed) {
    painter->setBrush(QColor(0xf6, 0xd5, 0xd5));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(QRectF(bar).adjusted(1, 1, -1, -1), 3, 3);
    painter->setPen(QColor(0xa3, 0x1f, 0x1f));
    text = Tr("Non riuscito") + ": " + node->Error;
  } else if (state == QueueRowState::Stopped) {
    painter->setPen(QColor(0x6b, 0x72, 0x7a));
    text = Tr("Interrotto");
  } else {
    if (node->Percent > 0) {
      QRectF done = QRectF(bar).adjusted(1, 1, -1, -1);
      // The fill is proportional, e.g. at 40 percent an inner bar 100 pixels wide fills 40.
      done.setWidth(done.width() * node->Percent / 100.0);
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(0x6c, 0xb8, 0x5e));
      painter->drawRoundedRect(done, 3, 3);
    }
    painter->setPen(QColor(0x20, 0x2a, 0x33));
    if (state == QueueRowState::Done) {
      text = Tr("Completato");
    } else if (state == QueueRowState::Waiting) {
      text = Tr("In attesa");
    } else {
      text = QString::number(node->Percent) + "%";
      const QString speed = FormatSpeed(node->BytesPerSecond);
      if (!speed.isEmpty()) text += QString::fromUtf8("  ·  ") + speed;
      const QString left = FormatTimeLeft(node->SecondsLeft);
      // The time left is dropped once the row reaches 100 percent.
      if (!left.isEmpty() && node->Percent < 100) text += QString::fromUtf8("  ·  ") + left;
    }
  }
  QFont small = option.font;
  // One point smaller than the view's font, but never below 6 points.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
  painter->setFont(small);
  // Elided with the option's font metrics, leaving 4 pixels to spare inside the bar.
  painter->drawText(bar, Qt::AlignCenter, option.fontMetrics.elidedText(text, Qt::ElideRight, bar.width() - 4));
  painter->restore();
}

QSize QueueProgressDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // At least one text line plus 8 pixels, which leaves room for the bar's 2 pixel insets.
  size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
  return size;
}

}  // namespace vandrel
