/*
 * Catches any exception that escapes event delivery in notify, records it through
 * ReportApplicationException and returns false, so the loop continues. The remote log writer lives
 * as long as the application.
 */
#include "app/CloudApplication.h"

#include <exception>

#include "app/ErrorReport.h"
#include "telemetry/RemoteLog.h"

namespace vandrel {

CloudApplication::CloudApplication(int& argc, char** argv)
    : QApplication(argc, argv), remoteLog_(CreateRemoteLogWriter()) {}

CloudApplication::~CloudApplication() = default;

bool CloudApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportApplicationException(e.what());
  } catch (...) {
    ReportApplicationException("unknown exception");
  }
  return false;
}

}  // namespace vandrel
