#pragma once
// The system's language as the main window needs it for its first choice of a language file.

#include <string>

namespace vandrel {

bool SystemIsItalian();
// The language file's base name for the system language ("English" when not recognised).
std::string SystemLanguageName();

}  // namespace vandrel
