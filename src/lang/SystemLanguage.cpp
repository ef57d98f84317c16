/*
 * Maps the POSIX locale to a Windows three-letter language abbreviation, and that abbreviation to
 * a language file. GetSystemLanguage reads the first non-empty value of LC_ALL, LC_MESSAGES and
 * LANG and passes it to WindowsLanguageAbbreviation, which looks the language and country up in
 * kAbbreviations. The per-language predicates test prefixes of an abbreviation that normalised has
 * trimmed and upper-cased. LanguageNameFor tries those predicates in a fixed order to pick the
 * .ubl base name, and SystemLanguageFile joins that name to LanguageFolder() only when the file
 * exists. Italian never yields a file, because the built-in texts are Italian.
 */
#include "lang/SystemLanguage.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>

#include "diag/FileLog.h"
#include "store/AppPaths.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// Strips leading and trailing characters that std::isspace accepts. The cast keeps bytes above 127
// from reaching isspace as negative values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One row of the lookup table. Rows are matched exactly after WindowsLanguageAbbreviation
// lower-cases the language and upper-cases the country, so the table must store them in those
// cases.
struct Abbreviation {
  std::string_view language;  // ISO 639 code
  std::string_view country;   // ISO 3166 code, empty = the language's default
  std::string_view windows;
};

// The Windows abbreviations of the languages this program has translations for, and of the
// commonest others; the first row of a language is its default.
constexpr std::array kAbbreviations{
    Abbreviation{"it", "", "ITA"}, Abbreviation{"it", "CH", "ITS"},
    Abbreviation{"en", "", "ENU"}, Abbreviation{"en", "GB", "ENG"}, Abbreviation{"en", "AU", "ENA"},
    Abbreviation{"en", "CA", "ENC"}, Abbreviation{"en", "NZ", "ENZ"}, Abbreviation{"en", "IE", "ENI"},
    Abbreviation{"en", "ZA", "ENS"},
    Abbreviation{"es", "", "ESN"}, Abbreviation{"es", "MX", "ESM"}, Abbreviation{"es", "AR", "ESS"},
    Abbreviation{"es", "CO", "ESO"}, Abbreviation{"es", "CL", "ESL"}, Abbreviation{"es", "US", "EST"},
    Abbreviation{"fr", "", "FRA"}, Abbreviation{"fr", "BE", "FRB"}, Abbreviation{"fr", "CA", "FRC"},
    Abbreviation{"fr", "CH", "FRS"}, Abbreviation{"fr", "LU", "FRL"},
    Abbreviation{"de", "", "DEU"}, Abbreviation{"de", "AT", "DEA"}, Abbreviation{"de", "CH", "DES"},
    Abbreviation{"de", "LU", "DEL"}, Abbreviation{"de", "LI", "DEC"},
    Abbreviation{"nl", "", "NLD"}, Abbreviation{"nl", "BE", "NLB"},
    Abbreviation{"pl", "", "PLK"},
    Abbreviation{"ru", "", "RUS"},
    Abbreviation{"uk", "", "UKR"},
    Abbreviation{"pt", "", "PTB"}, Abbreviation{"pt", "PT", "PTG"},
    Abbreviation{"zh", "", "CHS"}, Abbreviation{"zh", "TW", "CHT"}, Abbreviation{"zh", "HK", "ZHH"},
    Abbreviation{"zh", "MO", "ZHM"}, Abbreviation{"zh", "SG", "ZHI"},
    Abbreviation{"ko", "", "KOR"},
    Abbreviation{"cs", "", "CSY"},
    Abbreviation{"hy", "", "HYE"},
    Abbreviation{"ja", "", "JPN"}, Abbreviation{"sv", "", "SVE"}, Abbreviation{"da", "", "DAN"},
    Abbreviation{"fi", "", "FIN"}, Abbreviation{"nb", "", "NOR"}, Abbreviation{"no", "", "NOR"},
    Abbreviation{"el", "", "ELL"}, Abbreviation{"tr", "", "TRK"}, Abbreviation{"hu", "", "HUN"},
    Abbreviation{"ro", "", "ROM"}, Abbreviation{"sk", "", "SKY"}, Abbreviation{"sl", "", "SLV"},
    Abbreviation{"hr", "", "HRV"}, Abbreviation{"bg", "", "BGR"}, Abbreviation{"ar", "", "ARA"},
    Abbreviation{"he", "", "HEB"}, Abbreviation{"am", "", "AMH"},
};

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The abbreviation the language tests see: upper case, trimmed.
std::string normalised(std::string_view abbreviation) { return UpperCase(trim(abbreviation)); }

// Reads the locale again on every call and caches nothing, so a changed environment variable shows
// in the next answer.
bool systemAbbreviationIs(bool (*test)(std::string_view)) { return test(normalised(GetSystemLanguage())); }

bool isSpanish(std::string_view a) { return startsWith(a, "ES"); }
bool isFrench(std::string_view a) { return startsWith(a, "FR"); }
bool isPolish(std::string_view a) { return a == "PLK"; }
bool isDutch(std::string_view a) { return startsWith(a, "NL"); }
bool isGerman(std::string_view a) { return startsWith(a, "DE"); }
// Ukrainian is reported as Russian, so both select the same language file.
bool isRussian(std::string_view a) { return startsWith(a, "RUS") || startsWith(a, "UKR"); }
// "PTG" counts as well, so both Portuguese abbreviations select "PortugueseBr".
bool isPortugueseBr(std::string_view a) { return startsWith(a, "PTB") || startsWith(a, "PTG"); }
bool isChineseTrad(std::string_view a) { return startsWith(a, "CHT"); }
bool isChineseSimpl(std::string_view a) { return startsWith(a, "CHS"); }
bool isKorean(std::string_view a) { return startsWith(a, "KOR"); }
// Windows calls Armenian "HYE"; "ARM" and "AM" are the older spellings that language files and
// settings may still carry.
bool isArmenian(std::string_view a) { return startsWith(a, "ARM") || startsWith(a, "AM") || startsWith(a, "HYE"); }
// The bare "CS" prefix already takes in "CSY", so any abbreviation beginning with "CS" counts as
// Czech.
bool isCzech(std::string_view a) { return startsWith(a, "CSY") || startsWith(a, "CS"); }
bool isItalian(std::string_view a) { return startsWith(a, "IT"); }

}  // namespace

// Example: "pt_BR.UTF-8" gives name "pt_BR", language "pt" and country "BR". No row has BR, so the
// first country-less "pt" row gives "PTB". "de_CH@euro" matches its exact row and gives "DES". A
// hyphen separates like an underscore, so "en-GB" gives "ENG".
std::string WindowsLanguageAbbreviation(std::string_view localeName) {
  // language[_COUNTRY][.charset][@modifier]
  std::string_view name = localeName.substr(0, localeName.find_first_of(".@"));
  // This test runs after the charset and modifier are cut, so ".UTF-8" on its own also counts as
  // an empty name and gives US English.
  if (name.empty() || name == "C" || name == "POSIX") return "ENU";
  const auto underscore = name.find_first_of("_-");
  const std::string language = LowerCase(name.substr(0, underscore));
  const std::string country =
      underscore == std::string_view::npos ? std::string() : UpperCase(name.substr(underscore + 1));

  // Keeps the language's first country-less row while the loop goes on looking for an exact
  // country match, since country rows may follow that row.
  std::string_view fallback;
  for (const auto& row : kAbbreviations) {
    if (row.language != language) continue;
    if (row.country == country) return std::string(row.windows);
    if (row.country.empty() && fallback.empty()) fallback = row.windows;
  }
  if (!fallback.empty()) return std::string(fallback);
  // Example: "xx_YY" gives "XXX". A one-letter language "q" gives "QX", because substr stops at
  // the string's end.
  return UpperCase(language.substr(0, 2)) + "X";
}

std::string GetSystemLanguage() {
  try {
    // LC_ALL overrides LC_MESSAGES, which overrides LANG. An unset or empty variable is skipped.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value && *value) return std::string(trim(WindowsLanguageAbbreviation(value)));
    }
    // With no locale variable set, the result is the same "ENU" that an empty name gives.
    return WindowsLanguageAbbreviation("");
  } catch (const std::exception& e) {
    LogError("GetSystemLanguage", e.what());
    // An empty abbreviation matches no predicate, so callers then get English and not-Italian.
    return {};
  }
}

std::string LanguageNameFor(std::string_view abbreviation) {
  const std::string a = normalised(abbreviation);
  if (isSpanish(a)) return "Spanish";
  if (isFrench(a)) return "French";
  if (isPolish(a)) return "Polish";
  if (isDutch(a)) return "Dutch";
  if (isGerman(a)) return "German";
  if (isRussian(a)) return "Russian";
  if (isPortugueseBr(a)) return "PortugueseBr";
  if (isChineseTrad(a)) return "ChineseTrad";
  if (isChineseSimpl(a)) return "ChineseSimpl";
  if (isKorean(a)) return "Korean";
  if (isArmenian(a)) return "Armenian";
  if (isCzech(a)) return "Czech";
  // Everything unmatched selects English: Italian, the English variants, unknown codes ending in
  // "X" and the empty abbreviation. Callers must test IsItalianAbbreviation first, as
  // SystemLanguageFile does.
  return "English";
}

bool IsItalianAbbreviation(std::string_view abbreviation) { return isItalian(normalised(abbreviation)); }

std::string GetLanguageName() { return LanguageNameFor(GetSystemLanguage()); }

bool SystemIsItalian() { return systemAbbreviationIs(isItalian); }
// Only this test catches exceptions; the other SystemIs functions let any exception reach their
// caller.
bool SystemIsSpanish() {
  try {
    return systemAbbreviationIs(isSpanish);
  } catch (const std::exception& e) {
    LogError("SystemIsSpanish", e.what());
    return false;
  }
}
bool SystemIsFrench() { return systemAbbreviationIs(isFrench); }
bool SystemIsPolish() { return systemAbbreviationIs(isPolish); }
bool SystemIsDutch() { return systemAbbreviationIs(isDutch); }
bool SystemIsGerman() { return systemAbbreviationIs(isGerman); }
bool SystemIsRussian() { return systemAbbreviationIs(isRussian); }
bool SystemIsPortugueseBr() { return systemAbbreviationIs(isPortugueseBr); }
bool SystemIsChineseTrad() { return systemAbbreviationIs(isChineseTrad); }
bool SystemIsChineseSimpl() { return systemAbbreviationIs(isChineseSimpl); }
bool SystemIsKorean() { return systemAbbreviationIs(isKorean); }
bool SystemIsArmenian() { return systemAbbreviationIs(isArmenian); }
bool SystemIsCzech() { return systemAbbreviationIs(isCzech); }

std::filesystem::path SystemLanguageFile() {
  // Reads the locale once, so the Italian test and the file name come from the same abbreviation.
  const std::string abbreviation = GetSystemLanguage();
  if (IsItalianAbbreviation(abbreviation)) return {};
  const auto file = LanguageFolder() / (LanguageNameFor(abbreviation) + ".ubl");
  std::error_code ec;
  // The error_code overload turns an unreadable folder into false instead of throwing, so that
  // case also returns the empty path.
  return std::filesystem::exists(file, ec) ? file : std::filesystem::path();
}

}  // namespace vandrel
