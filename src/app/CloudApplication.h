#pragma once
// The application object: an exception that reaches the event loop unhandled is recorded in the
// error log and never shown. It holds the program's second log writer (the remote log) from
// start to end.

#include <QApplication>

#include <memory>

namespace spdlog {
class logger;
}

namespace vandrel {

class CloudApplication : public QApplication {
 public:
  CloudApplication(int& argc, char** argv);
  ~CloudApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  std::shared_ptr<spdlog::logger> remoteLog_;
};

}  // namespace vandrel
