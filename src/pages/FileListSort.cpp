/*
 * Orders file-list rows and keeps each page kind's sort column and direction in the store's
 * settings section. FileListItem::operator< reads the sort column and direction from its own tree
 * widget, so it gives the header's order only once the item sits in a list. LoadSortChoice and
 * SaveSortChoice both build their keys through columnKey and orderKey, so what one writes the
 * other finds.
 */
#include "pages/FileListSort.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "store/ConnectionStore.h"

namespace vandrel {
namespace {

// Keys are the page kind plus a suffix, e.g. "fDropbox" gives "fDropboxSortColumn" and
// "fDropboxSortOrder".
std::string columnKey(const std::string& pageKind) { return pageKind + "SortColumn"; }
std::string orderKey(const std::string& pageKind) { return pageKind + "SortOrder"; }

}  // namespace

// Both sides are lowered first, so "abc" and "ABC" compare as 0 and fall through to the next
// tie-break.
int CompareCaptions(const QString& a, const QString& b) { return QString::localeAwareCompare(a.toLower(), b.toLower()); }

FileListItem::FileListItem(const QStringList& columns, int folderRole)
    : QTreeWidgetItem(columns), folderRole_(folderRole) {}

bool FileListItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* list = treeWidget();
  // Outside a tree widget, column 0 and ascending order are assumed.
  const int column = list ? list->sortColumn() : 0;
  const bool ascending = !list || list->header()->sortIndicatorOrder() == Qt::AscendingOrder;
  // The view reverses this comparison for a descending order; folders stay first all the same.
  const bool folder = data(0, folderRole_).toBool();
  // In descending order the answer for a folder is inverted here, so that after the view reverses
  // the comparison folders still come before files.
  if (folder != other.data(0, folderRole_).toBool()) return folder == ascending;
  const QVariant mine = data(column, kSortValueRole);
  const QVariant theirs = other.data(column, kSortValueRole);
  if (mine.isValid() && theirs.isValid()) {
    // The numeric value is used only when both rows carry one, e.g. sizes 9 and 10240 compare as
    // numbers rather than by their shown text.
    if (mine.toLongLong() != theirs.toLongLong()) return mine.toLongLong() < theirs.toLongLong();
  } else if (const int byText = CompareCaptions(text(column), other.text(column)); byText != 0) {
    return byText < 0;
  }
  // Ties in the sort column fall back to the caption in column 0, so rows of equal size list by
  // name.
  return CompareCaptions(text(0), other.text(0)) < 0;
}

std::optional<FileListSortChoice> LoadSortChoice(const ConnectionStore& store, const std::string& pageKind) {
  const auto column = store.ReadInteger(ConnectionStore::kSettingsSection, columnKey(pageKind), -1);
  const auto order = store.ReadInteger(ConnectionStore::kSettingsSection, orderKey(pageKind), 0);
  // A missing column reads as -1 and is rejected; a column above 16 or an order other than 0 or 1
  // also gives no choice.
  if (column < 0 || column > 16 || (order != 0 && order != 1)) return std::nullopt;
  return FileListSortChoice{static_cast<int>(column), order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder};
}

void SaveSortChoice(const ConnectionStore& store, const std::string& pageKind, const FileListSortChoice& choice) {
  // Both keys go in one batch; ascending is written as 0 and descending as 1, the only two values
  // LoadSortChoice accepts.
  store.Apply(IniBatch()
                  .WriteInteger(ConnectionStore::kSettingsSection, columnKey(pageKind), choice.Column)
                  .WriteInteger(ConnectionStore::kSettingsSection, orderKey(pageKind),
                                choice.Order == Qt::AscendingOrder ? 0 : 1));
}

}  // namespace vandrel
