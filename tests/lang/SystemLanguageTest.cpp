/*
 * Tests how the system language is found. A locale string maps to a three-letter Windows
 * abbreviation, and the abbreviation maps to a language file name. The SystemIs helpers and
 * SystemLanguageFile combine these with the locale variables and the files present in the language
 * folder. The fixture creates empty English, PortugueseBr and Italian files in a fresh data folder
 * and unsets the locale variables after each test.
 */
#include "lang/SystemLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

TEST(SystemLanguageTest, LocaleGivesTheWindowsAbbreviation) {
  // The codeset and modifier after the language and territory are ignored. C, POSIX, C.UTF-8, a
  // bare en and an empty string all give ENU, and a territory can change the result, as zh_TW
  // gives CHT where zh_CN gives CHS.
  const std::pair<const char*, const char*> cases[] = {
      {"it_IT.UTF-8", "ITA"}, {"it_CH", "ITS"},        {"en_US.UTF-8", "ENU"}, {"en_GB.UTF-8", "ENG"},
      {"en", "ENU"},          {"es_ES.UTF-8", "ESN"},  {"es_MX", "ESM"},       {"fr_FR", "FRA"},
      {"fr_CA.UTF-8", "FRC"}, {"de_DE.UTF-8", "DEU"},  {"de_CH@euro", "DES"},  {"nl_BE", "NLB"},
      {"pl_PL", "PLK"},       {"ru_RU.KOI8-R", "RUS"}, {"uk_UA", "UKR"},       {"pt_BR.UTF-8", "PTB"},
      {"pt_PT", "PTG"},       {"zh_TW.Big5", "CHT"},   {"zh_CN.GB18030", "CHS"}, {"zh_HK", "ZHH"},
      {"ko_KR.EUC-KR", "KOR"}, {"cs_CZ", "CSY"},       {"hy_AM", "HYE"},       {"ja_JP", "JPN"},
      {"sw_KE", "SWX"},       {"C", "ENU"},            {"POSIX", "ENU"},       {"C.UTF-8", "ENU"},
      {"", "ENU"},
  };
  for (const auto& [locale, abbreviation] : cases) EXPECT_EQ(WindowsLanguageAbbreviation(locale), abbreviation) << locale;
}

TEST(SystemLanguageTest, AbbreviationSelectsTheLanguageFile) {
  // Unknown abbreviations such as PLX, ZHH and ITA fall back to English, while some share a file:
  // UKR reads Russian and PTG reads PortugueseBr. Blanks and case around the abbreviation are
  // ignored, as in " ptb ".
  const std::pair<const char*, const char*> cases[] = {
      {"ENU", "English"},      {"ENG", "English"},      {"ESN", "Spanish"},     {"ESM", "Spanish"},
      {"FRA", "French"},       {"FRC", "French"},       {"PLK", "Polish"},      {"PLX", "English"},
      {"NLD", "Dutch"},        {"DEU", "German"},       {"DES", "German"},      {"RUS", "Russian"},
      {"UKR", "Russian"},      {"PTB", "PortugueseBr"}, {"PTG", "PortugueseBr"}, {"CHT", "ChineseTrad"},
      {"CHS", "ChineseSimpl"}, {"ZHH", "English"},      {"KOR", "Korean"},      {"ARM", "Armenian"},
      {"AMX", "Armenian"},     {"HYE", "Armenian"},     {"CSY", "Czech"},       {"CSZ", "Czech"},
      {"ITA", "English"},      {"", "English"},         {" ptb ", "PortugueseBr"},
  };
  for (const auto& [abbreviation, name] : cases) EXPECT_EQ(LanguageNameFor(abbreviation), name) << abbreviation;
  // Both Italian and Swiss Italian count as Italian.
  EXPECT_TRUE(IsItalianAbbreviation("ITA"));
  EXPECT_TRUE(IsItalianAbbreviation("ITS"));
  EXPECT_FALSE(IsItalianAbbreviation("ENU"));
}

class SystemLanguageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDataFolder(dir_.path());
    std::filesystem::create_directories(LanguageFolder());
    // The files are empty because only their existence decides which file is chosen.
    for (const char* name : {"English.ubl", "PortugueseBr.ubl", "Italian.ubl"}) std::ofstream(LanguageFolder() / name) << "";
  }
  // Unsets all three so that one test's locale does not leak into the next.
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
  }
  test::TempDir dir_;
};

TEST_F(SystemLanguageFileTest, UserLocalePicksTheLanguageAtFirstStart) {
  // With the other two unset, LC_ALL alone decides here.
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(GetSystemLanguage(), "ENU");
  EXPECT_FALSE(SystemIsItalian());
  EXPECT_EQ(SystemLanguageFile(), LanguageFolder() / "English.ubl");

  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_TRUE(SystemIsPortugueseBr());
  EXPECT_EQ(SystemLanguageFile(), LanguageFolder() / "PortugueseBr.ubl");

  // Italian keeps the built-in texts: no file, even though Italian.ubl exists.
  setenv("LC_ALL", "it_IT.UTF-8", 1);
  EXPECT_TRUE(SystemIsItalian());
  EXPECT_EQ(SystemLanguageFile(), std::filesystem::path());

  // A language without a file there gets nothing either.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_TRUE(SystemIsGerman());
  EXPECT_FALSE(SystemIsSpanish());
  EXPECT_EQ(SystemLanguageFile(), std::filesystem::path());
}

// Checks the precedence LC_ALL over LC_MESSAGES over LANG: each step removes or adds one variable
// and the result follows the strongest one set.
TEST_F(SystemLanguageFileTest, LocaleVariablesAreTakenInPosixOrder) {
  unsetenv("LC_ALL");
  setenv("LANG", "fr_FR.UTF-8", 1);
  setenv("LC_MESSAGES", "es_ES.UTF-8", 1);
  EXPECT_EQ(GetSystemLanguage(), "ESN");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(GetSystemLanguage(), "FRA");
  setenv("LC_ALL", "ko_KR.UTF-8", 1);
  EXPECT_EQ(GetSystemLanguage(), "KOR");
}

}  // namespace
}  // namespace vandrel
