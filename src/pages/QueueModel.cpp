#include "pages/QueueModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>
#include <algorithm>
#include <cmath>

#include "pages/PageDialogs.h"
#include "pages/PageIcons.h"
#include "storage/CloudUtils.h"

namespace vandrel {

QString FormatSpeed(double bytesPerSecond) {
  if (bytesPerSecond <= 0) return {};
  return QString::fromStdString(TCloudUtils::FormatByteSize(static_cast<int64_t>(bytesPerSecond))) + "/s";
}

QString FormatTimeLeft(double seconds) {
  if (seconds < 0) return {};
  const auto s = static_cast<long long>(std::ceil(seconds));
  if (s >= 3600) return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

QueueModel::QueueModel(QObject* parent) : QAbstractTableModel(parent) {}

int QueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int QueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TNodeData& node = rows_[index.row()];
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
  if (role == Qt::ForegroundRole && node.Failed) return QColor(0xa3, 0x1f, 0x1f);
  if (role == Qt::ToolTipRole) {
    if (!node.Error.isEmpty()) return node.Error;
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
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), rows.begin(), rows.end());
  endInsertRows();
}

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
  node.Running = true;
  // An unknown or empty total leaves the bar where it is.
  if (snapshot.Percent >= 0 && snapshot.Total > 0) node.Percent = std::clamp(snapshot.Percent, 0, 100);
  node.BytesPerSecond = snapshot.BytesPerSecond;
  node.SecondsLeft = snapshot.SecondsLeft;
  changed(row);
}

void QueueModel::Finished(uint64_t id, const QString& error) {
  const int row = RowOf(id);
  if (row < 0) return;
  if (error.isEmpty()) {
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return;
  }
  TNodeData& node = rows_[row];
  node.Running = false;
  node.Failed = true;
  node.Error = error;
  changed(row);
}

void QueueModel::Requeued(uint64_t id, const QString& reason) {
  const int row = RowOf(id);
  if (row < 0) return;
  TNodeData& node = rows_[row];
  node.Running = false;
  node.Percent = 0;
  node.BytesPerSecond = 0;
  node.SecondsLeft = -1;
  node.Error = reason;
  changed(row);
}

void QueueModel::removeRowsIf(const std::function<bool(int row)>& remove) {
  for (int row = rowCount() - 1; row >= 0; --row) {
    if (!remove(row)) continue;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }
}

void QueueModel::ClearFailed() {
  removeRowsIf([this](int row) { return rows_[row].Failed; });
}

void QueueModel::RemoveFailed(const std::vector<int>& rows) {
  removeRowsIf([&](int row) { return rows_[row].Failed && std::find(rows.begin(), rows.end(), row) != rows.end(); });
}

void QueueModel::ClearPending() {
  removeRowsIf([this](int row) { return !rows_[row].Failed; });
}

int QueueModel::FailedCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const TNodeData& n) { return n.Failed; }));
}

void QueueModel::Clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void QueueProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  if (index.column() != QueueModel::ColProgress) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const auto* node = static_cast<const TNodeData*>(index.data(QueueModel::NodeRole).value<const void*>());
  if (!node) return;
  if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, option.palette.highlight());
  const QRect bar = option.rect.adjusted(6, 2, -6, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QColor(0xb8, 0xc2, 0xcc));
  painter->setBrush(QColor(0xf4, 0xf6, 0xf8));
  painter->drawRoundedRect(QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  QString text;
  if (node->Failed) {
    painter->setBrush(QColor(0xf6, 0xd5, 0xd5));
    painter->setPen(Qt::NoPen);
    painter->drawRoundedRect(QRectF(bar).adjusted(1, 1, -1, -1), 3, 3);
    painter->setPen(QColor(0xa3, 0x1f, 0x1f));
    text = Tr("Non riuscito") + ": " + node->Error;
  } else {
    if (node->Percent > 0) {
      QRectF done = QRectF(bar).adjusted(1, 1, -1, -1);
      done.setWidth(done.width() * node->Percent / 100.0);
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(0x6c, 0xb8, 0x5e));
      painter->drawRoundedRect(done, 3, 3);
    }
    painter->setPen(QColor(0x20, 0x2a, 0x33));
    if (node->Running) {
      text = QString::number(node->Percent) + "%";
      const QString speed = FormatSpeed(node->BytesPerSecond);
      if (!speed.isEmpty()) text += QString::fromUtf8("  ·  ") + speed;
      const QString left = FormatTimeLeft(node->SecondsLeft);
      if (!left.isEmpty() && node->Percent < 100) text += QString::fromUtf8("  ·  ") + left;
    }
  }
  QFont small = option.font;
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1));
  painter->setFont(small);
  painter->drawText(bar, Qt::AlignCenter, option.fontMetrics.elidedText(text, Qt::ElideRight, bar.width() - 4));
  painter->restore();
}

QSize QueueProgressDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(std::max(size.height(), option.fontMetrics.height() + 8));
  return size;
}

}  // namespace vandrel
