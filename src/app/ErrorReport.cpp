/*
 * Sends unhandled exceptions to the cloud error log under the application label, and failed opens
 * to the file log with the section name quoted.
 */
#include "app/ErrorReport.h"

#include "diag/CloudErrorLog.h"
#include "diag/FileLog.h"

namespace vandrel {

void ReportApplicationException(const std::string& message) {
  WriteCloudError(ApplicationExceptionLabel(), message);
}

void ReportOpenFailure(const std::string& sectionName, const std::string& message) {
  LogError("TFormCloud.Connetti", "open task of \"" + sectionName + "\"", message);
}

}  // namespace vandrel
