#include "app/ErrorReport.h"

#include <cstdio>

namespace vandrel {

void ReportApplicationException(const std::string& message) {
  // DIAG: CloudErrors.txt, label " \\ !!! Application Exception !!! \\ ".
  std::fprintf(stderr, "Application Exception: %s\n", message.c_str());
}

void ReportOpenFailure(const std::string& sectionName, const std::string& message) {
  // DIAG: file log.
  std::fprintf(stderr, "TFormCloud.Connetti > %s\t%s\n", sectionName.c_str(), message.c_str());
}

}  // namespace vandrel
