#pragma once
// The about box: product name, maker, web and mail addresses, the current year.

#include <QDialog>

namespace vandrel {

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
