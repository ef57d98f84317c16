/*
 * Tests copying the shipped language files into the user's language folder.
 * InstallShippedLanguages returns the paths it wrote and copies only .ubl files that are not
 * already present, with names compared regardless of case. It writes them as UTF-16LE profiles and
 * leaves existing files untouched. The second test runs it with its default folders and reads the
 * result back through the translation readers.
 */
#include "lang/ShippedLanguages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lang/Translation.h"
#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

// Reads the whole file as raw bytes, with no line-end conversion, so encoding checks see exactly
// what was written.
std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ShippedLanguagesTest, InstallsMissingFilesOnlyAndNeverOverwrites) {
  test::TempDir from, to;
  std::ofstream(from / "English.ubl") << "[MSG_BOX]\nRiprova=Retry\n";
  std::ofstream(from / "German.ubl") << "[MSG_BOX]\nRiprova=Wiederholen\n";
  std::ofstream(from / "readme.txt") << "not a language";
  std::filesystem::create_directories(to / "LanguageU");
  // Differs from German.ubl only in case, and must count as already installed.
  std::ofstream(to / "LanguageU" / "german.UBL") << "installed by the product";

  const auto installed = InstallShippedLanguages(from.path(), to / "LanguageU");
  ASSERT_EQ(installed, std::vector<std::filesystem::path>{to / "LanguageU" / "English.ubl"});
  EXPECT_EQ(readBytes(to / "LanguageU" / "german.UBL"), "installed by the product");
  EXPECT_FALSE(std::filesystem::exists(to / "LanguageU" / "German.ubl"));
  EXPECT_FALSE(std::filesystem::exists(to / "LanguageU" / "readme.txt"));

  // Installed as a Unicode profile: UTF-16LE, byte-order mark, CR LF.
  const std::string bytes = readBytes(to / "LanguageU" / "English.ubl");
  // The first six bytes are the byte-order mark followed by "[M" as UTF-16LE.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFE[\0M\0", 6));
  EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);

  // A second run finds everything there, even a file the user changed since.
  std::ofstream(to / "LanguageU" / "English.ubl") << "changed";
  // Returns an empty list because English.ubl exists, whatever its contents now are.
  EXPECT_TRUE(InstallShippedLanguages(from.path(), to / "LanguageU").empty());
  EXPECT_EQ(readBytes(to / "LanguageU" / "English.ubl"), "changed");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(to / "LanguageU"), {}), 2);
}

TEST(ShippedLanguagesTest, ShippedEnglishTranslatesOnceInstalled) {
  // The build puts the shipped files beside the program.
  ASSERT_TRUE(std::filesystem::exists(ShippedLanguageFolder() / "English.ubl"));
  test::TempDir data;
  // A fresh data folder makes LanguageFolder() start empty, so installation must write at least
  // one file.
  SetDataFolder(data.path());
  const auto installed = InstallShippedLanguages();
  ASSERT_FALSE(installed.empty());
  EXPECT_TRUE(std::filesystem::exists(LanguageFolder() / "English.ubl"));

  SetCurrentLangFile(LanguageFolder() / "English.ubl");
  EXPECT_EQ(TranslateMsgBox("Nome connessione già esistente"), "A connection with this name already exists");
  EXPECT_EQ(TranslateMsgBox("Il nome scelto per il Bucket non è disponibile."), "The chosen bucket name is not available.");
  EXPECT_EQ(WindowTextReader(LanguageFolder() / "English.ubl").Read("fGoogle_3", "btRiprova", "Riprova"), "Riprova")
      << "sections are looked up by the caller's computed name only";
  EXPECT_EQ(WindowTextReader(LanguageFolder() / "English.ubl").Read("fGoogle", "btRiprova", "Riprova"), "Retry");
  SetCurrentLangFile({});
}

}  // namespace
}  // namespace vandrel
