#pragma once
// Where the shell's own failures are recorded: nothing here is ever shown to the user.

#include <string>

namespace vandrel {

// An exception that reached the event loop unhandled: one line in CloudErrors.txt.
void ReportApplicationException(const std::string& message);

// The open task of a connection ended with an error (file log).
void ReportOpenFailure(const std::string& sectionName, const std::string& message);

}  // namespace vandrel
