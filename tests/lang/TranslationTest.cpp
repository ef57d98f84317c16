/*
 * Tests the translation helpers: section names taken from window names, splitting of tab texts,
 * recognition of the built-in Italian, message-box lookups with placeholders, and window-text
 * reads with their length limit. A final test reads every line of the shipped English file back
 * through IniFile, so an entry that does not read back fails.
 */
#include "lang/Translation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lang/LanguageFiles.h"
#include "store/AppPaths.h"
#include "store/IniFile.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Only a trailing underscore followed by an optionally signed integer is removed, so fX_-1 gives
// fX. fGoogle_ and fX_2a stay whole, and only the last part goes, so a_b_3 gives a_b.
TEST(TranslationTest, SectionNameDropsOnlyANumericSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"fGoogle_2", "fGoogle"}, {"f_Main", "f_Main"}, {"fOne_10", "fOne"},   {"fGoogle", "fGoogle"},
      {"fGoogle_", "fGoogle_"}, {"a_b_3", "a_b"},     {"fX_-1", "fX"},       {"fX_2a", "fX_2a"},
      {"FormCloud", "FormCloud"},
  };
  for (const auto& [name, section] : cases) EXPECT_EQ(LanguageSectionName(name), section) << name;
}

TEST(TranslationTest, TabTextsSplitAtEverySeparator) {
  EXPECT_EQ(SplitTabTexts("Files\\^Queue"), (std::vector<std::string>{"Files", "Queue"}));
  EXPECT_EQ(SplitTabTexts("A\\^\\^C"), (std::vector<std::string>{"A", "", "C"}));
  EXPECT_TRUE(SplitTabTexts("Files Queue").empty());
  EXPECT_TRUE(SplitTabTexts("Files\\Queue^").empty());
  EXPECT_TRUE(SplitTabTexts("").empty());
}

// Built-in means no file is set, or the file is named Italian.ubl in any case; the folder does not
// matter.
TEST(TranslationTest, BuiltInItalianIsEmptyOrItalianUbl) {
  EXPECT_TRUE(IsBuiltInLanguage(""));
  EXPECT_TRUE(IsBuiltInLanguage("/x/LanguageU/Italian.ubl"));
  EXPECT_TRUE(IsBuiltInLanguage("/x/LanguageU/italian.UBL"));
  EXPECT_FALSE(IsBuiltInLanguage("/x/LanguageU/English.ubl"));
}

class TranslateMsgBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteUnicodeProfile(dir_ / "English.ubl",
                              "[MSG_BOX]\n"
                              "Nome connessione già esistente=A connection with this name already exists\n"
                              "File @1 non trovato in @2=File @1 not found in @2\n"
                              "Sei sicuro di volerti disconnettere da=Are you sure you want to disconnect from\n"
                              "Chiave lunga=" + std::string(5000, 'L') + "\n");
    // Italian.ubl holds a real entry, to show that it is ignored because of its name.
    test::WriteUnicodeProfile(dir_ / "Italian.ubl", "[MSG_BOX]\nRiprova=Tradotto\n");
    SetCurrentLangFile(dir_ / "English.ubl");
  }
  void TearDown() override { SetCurrentLangFile({}); }
  test::TempDir dir_;
};

TEST_F(TranslateMsgBoxTest, TranslatesKnownMessagesAndKeepsTheOthers) {
  EXPECT_EQ(TranslateMsgBox("Nome connessione già esistente"), "A connection with this name already exists");
  // The key lookup ignores case.
  EXPECT_EQ(TranslateMsgBox("nome connessione già esistente"), "A connection with this name already exists");
  EXPECT_EQ(TranslateMsgBox("Messaggio sconosciuto"), "Messaggio sconosciuto");
  EXPECT_EQ(TranslateMsgBox(""), "");
  // Blanks around the text are no part of the key and stay around the translation.
  EXPECT_EQ(TranslateMsgBox("Sei sicuro di volerti disconnettere da ") + "S3 lavoro ?",
            "Are you sure you want to disconnect from S3 lavoro ?");
  // Messages are read with the long-value reader.
  EXPECT_EQ(TranslateMsgBox("Chiave lunga"), std::string(5000, 'L'));
}

// @1 and @2 are filled from the arguments in order, and missing arguments leave empty text. An
// unknown message still has its placeholders filled, here @3 and @4 from the third and fourth
// arguments.
TEST_F(TranslateMsgBoxTest, PlaceholdersAreFilledOrRemoved) {
  EXPECT_EQ(TranslateMsgBox("File @1 non trovato in @2", "a.txt", "/docs"), "File a.txt not found in /docs");
  EXPECT_EQ(TranslateMsgBox("File @1 non trovato in @2"), "File  not found in ");
  EXPECT_EQ(TranslateMsgBox("Sconosciuto @3@4", "", "", "x", "y"), "Sconosciuto xy");
}

// Neither Italian.ubl, an empty path nor a missing file translates anything.
TEST_F(TranslateMsgBoxTest, BuiltInItalianTranslatesNothing) {
  SetCurrentLangFile(dir_ / "Italian.ubl");
  EXPECT_EQ(TranslateMsgBox("Riprova"), "Riprova");
  SetCurrentLangFile({});
  EXPECT_EQ(TranslateMsgBox("Nome connessione già esistente"), "Nome connessione già esistente");
  SetCurrentLangFile(dir_ / "Missing.ubl");
  EXPECT_EQ(TranslateMsgBox("Nome connessione già esistente"), "Nome connessione già esistente");
}

// A 3000-character value reads back as 2047 characters, and a missing key or section returns the
// given default.
TEST(TranslationTest, WindowTextsAreCutAtTheStandardLimit) {
  test::TempDir dir;
  test::WriteUnicodeProfile(dir / "L.ubl", "[fOne]\nlblLong=" + std::string(3000, 'x') + "\n");
  WindowTextReader reader(dir / "L.ubl");
  EXPECT_EQ(reader.Read("fOne", "lblLong", "y"), std::string(2047, 'x'));
  EXPECT_EQ(reader.Read("fOne", "lblMissing", "Italiano"), "Italiano");
  EXPECT_EQ(reader.Read("fNone", "lblLong", "Italiano"), "Italiano");
}

// Every entry of the shipped English file must read back as written: a key holding "=", a
// duplicate key or a misplaced line would silently leave a text in Italian.
TEST(ShippedEnglishTest, EveryEntryReadsBackAsWritten) {
  // Reads the source copy of the file, not an installed one.
  const std::filesystem::path file = std::filesystem::path(VANDREL_SOURCE_DIR) / "src/lang/English.ubl";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  IniFile ini(file);
  std::string section, line;
  int entries = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with ';' are comments and hold no entry.
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      ASSERT_EQ(line.back(), ']') << line;
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    ASSERT_FALSE(section.empty()) << line;
    std::string value = line.substr(eq + 1);
    // A quoted value is compared without its quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    EXPECT_FALSE(value.empty()) << line;
    // The "<missing>" default makes an absent key fail distinctly from a wrong value.
    EXPECT_EQ(ini.ReadString(section, line.substr(0, eq), "<missing>"), value) << section << ": " << line;
    ++entries;
  }
  // Guards against an empty or unreadable file passing with no entries checked.
  EXPECT_GT(entries, 0);
  for (const char* window : {"FormCloud", "fNewConnection", "fAmazon", "fWindowsAzure", "fDropbox", "fGoogle", "fOne", "MSG_BOX"})
    EXPECT_TRUE(ini.SectionExists(window)) << window;
}

}  // namespace
}  // namespace vandrel
