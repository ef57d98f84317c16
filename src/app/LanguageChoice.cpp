#include "app/LanguageChoice.h"

namespace vandrel {

// LANG: wired to the language table once it is available.
bool SystemIsItalian() { return false; }
std::string SystemLanguageName() { return "English"; }

}  // namespace vandrel
