#pragma once
// The application object: an exception that reaches the event loop unhandled is recorded in the
// error log and never shown.

#include <QApplication>

namespace vandrel {

class CloudApplication : public QApplication {
 public:
  CloudApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vandrel
