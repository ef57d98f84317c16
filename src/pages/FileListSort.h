#pragma once
// The order of the file list: a header click sorts by that column; folders stay above files in
// either direction; sizes and dates compare as the values they show (9 bytes before 10 KB), names
// and other texts without regard to case. The column and direction a user picks are kept per page
// kind in the store's "Settings" section, so a new page of the same kind opens sorted alike.

#include <QTreeWidgetItem>
#include <optional>
#include <string>

namespace vandrel {

class ConnectionStore;

// Data role of a column that sorts by a number (bytes, milliseconds since the epoch).
inline constexpr int kSortValueRole = Qt::UserRole + 10;

// Captions compared as the list and the tree order them: locale-aware, without regard to case.
int CompareCaptions(const QString& a, const QString& b);

// A row of the file list. Column 0 holds whether it is a folder (`folderRole`).
class FileListItem : public QTreeWidgetItem {
 public:
  FileListItem(const QStringList& columns, int folderRole);
  bool operator<(const QTreeWidgetItem& other) const override;

 private:
  int folderRole_;
};

struct FileListSortChoice {
  int Column = 0;
  Qt::SortOrder Order = Qt::AscendingOrder;
};

// The choice kept for `pageKind` (a page's form name); none when nothing usable is kept.
std::optional<FileListSortChoice> LoadSortChoice(const ConnectionStore& store, const std::string& pageKind);
void SaveSortChoice(const ConnectionStore& store, const std::string& pageKind, const FileListSortChoice& choice);

}  // namespace vandrel
