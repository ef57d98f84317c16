#pragma once
// The user's language as a Windows three-letter language abbreviation ("ITA", "ENU", "PTB", ...),
// derived on Linux from the locale (LC_ALL, then LC_MESSAGES, then LANG), and the language file
// that belongs to it.

#include <filesystem>
#include <string>
#include <string_view>

namespace vandrel {

// The abbreviation of a POSIX locale name such as "pt_BR.UTF-8" or "de_CH@euro": the one Windows
// gives that language and country. "C", "POSIX" and an empty name give "ENU"; a language this
// table does not know gives its two-letter code in capitals followed by "X".
std::string WindowsLanguageAbbreviation(std::string_view localeName);

// The user's abbreviation, trimmed; empty when the locale cannot be read (logged as
// "GetSystemLanguage\t<error>").
std::string GetSystemLanguage();

// The language file base name an abbreviation selects ("Spanish", ..., "English" for anything
// not in the table). Italian is not in the table: see IsItalianAbbreviation.
std::string LanguageNameFor(std::string_view abbreviation);
bool IsItalianAbbreviation(std::string_view abbreviation);

// LanguageNameFor(GetSystemLanguage()).
std::string GetLanguageName();

// One test per language, on the user's abbreviation.
bool SystemIsItalian();
bool SystemIsSpanish();  // a failure is logged as "SystemIsSpanish\t<error>" and answers false
bool SystemIsFrench();
bool SystemIsPolish();
bool SystemIsDutch();
bool SystemIsGerman();
bool SystemIsRussian();
bool SystemIsPortugueseBr();
bool SystemIsChineseTrad();
bool SystemIsChineseSimpl();
bool SystemIsKorean();
bool SystemIsArmenian();
bool SystemIsCzech();

// The language file chosen from the system at first start: empty when the system is Italian or
// LanguageFolder() + GetLanguageName() + ".ubl" does not exist, else that path.
std::filesystem::path SystemLanguageFile();

}  // namespace vandrel
