#pragma once
// What the parts of the browser page share among themselves (not for the service pages): the
// conversions between the page's std::string values and the controls' QString, and the list
// role that marks a row as a folder.

#include <QString>
#include <string>

namespace vandrel::browser {

// Data role of column 0 in lvwFiles: true for a folder row.
inline constexpr int kFolderRole = Qt::UserRole + 1;

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline std::string s(const QString& text) { return text.toStdString(); }

}  // namespace vandrel::browser
