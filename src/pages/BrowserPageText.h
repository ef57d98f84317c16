#pragma once
// What the parts of the browser page share among themselves (not for the service pages): the
// conversions between the page's std::string values and the controls' QString, and the list
// role that marks a row as a folder.

#include <QString>
#include <string>

namespace vandrel::browser {

// Data role of column 0 in lvwFiles: true for a folder row.
inline constexpr int kFolderRole = Qt::UserRole + 1;
// Data role of column 0 in lvwFiles: the row's name as listed (the caption may be in an edit).
inline constexpr int kNameRole = Qt::UserRole + 2;
// Data role of column 0 in a folder tree: the node's folder key ("" the root, else ending "/").
inline constexpr int kKeyRole = Qt::UserRole + 3;
// The format of a drag of a page's own rows; its data names the page.
inline constexpr const char* kRowsMime = "application/x-vandrel-page-rows";

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline std::string s(const QString& text) { return text.toStdString(); }

}  // namespace vandrel::browser
