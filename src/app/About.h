#pragma once
// The about box: the program's name (the main window's title), its version, the maker, web and
// mail addresses, the current year.

#include <QDialog>

namespace vandrel {

// The program's name: the main window's title and the about box's first line.
inline constexpr const char* kProgramName = "Vandrel Cloud Explorer";
// The version of this build (the project's version in CMake).
QString ProgramVersion();

class TfAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfAbout(QWidget* parent = nullptr);

  // The addresses the links open (from the build configuration).
  static QString WebSiteUrl();
  static QString MakerUrl();
  static QString MailUrl();
};

}  // namespace vandrel
