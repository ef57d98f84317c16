#include <gtest/gtest.h>

#include <fstream>

#include "store/BuildConfig.h"
#include "store/IniFile.h"
#include "store/IniText.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

class BuildConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(dir / "shipped.conf",
          "[Net]\nHost=shipped.example\nPort=443\nCAFile=/etc/ca.pem\nOnlyShipped=s\nFlag=0\n");
    Write(dir / "override.conf", "[net]\nhost=override.example\nCAFile=\nFlag=1\nBadInt=12x\n");
    BuildConfig::SetShippedFile(dir / "shipped.conf");
    BuildConfig::SetOverrideFile(dir / "override.conf");
  }
  void TearDown() override {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
    BuildConfig::SetOverrideFile({});
  }

  static void Write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  test::TempDir dir;
};

TEST_F(BuildConfigTest, OverrideFileThenShippedFileThenFallback) {
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "override.example");
  EXPECT_EQ(BuildConfig::Value("Net", "OnlyShipped"), "s");
  EXPECT_EQ(BuildConfig::Value("Net", "CAFile", "fb"), "") << "an empty override still overrides";
  EXPECT_EQ(BuildConfig::Value("Net", "Missing", "fb"), "fb");
  EXPECT_EQ(BuildConfig::Value("Other", "Host", "fb"), "fb");
}

TEST_F(BuildConfigTest, InMemoryOverrideWinsUntilCleared) {
  BuildConfig::Override("NET", "HOST", "memory.example");
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "memory.example");
  BuildConfig::ClearOverrides();
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "override.example");
}

TEST_F(BuildConfigTest, MissingFilesFallBack) {
  BuildConfig::SetOverrideFile(dir / "absent" / "x.conf");
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "shipped.example");
  BuildConfig::SetShippedFile(dir / "absent.conf");
  EXPECT_EQ(BuildConfig::Value("Net", "Host", "fb"), "fb");
}

// Values are kept between reads, so each change of a file has to show at the next read: a
// rewrite by IniFile with a value of the same length in the same instant, an edit in place, a
// removal and a new file.
TEST_F(BuildConfigTest, EveryChangeOfAFileShowsAtTheNextRead) {
  const auto file = dir / "override.conf";
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "override.example");
  IniFile(file).WriteString("net", "host", "override.elpmaxe");
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "override.elpmaxe");
  Write(file, "[net]\nhost=edited.example\n");
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "edited.example");
  std::filesystem::remove(file);
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "shipped.example");
  Write(file, "[net]\nhost=new.example\n");
  EXPECT_EQ(BuildConfig::Value("Net", "Host"), "new.example");
}

TEST_F(BuildConfigTest, TypedValues) {
  EXPECT_EQ(BuildConfig::Integer("Net", "Port", 1), 443);
  EXPECT_EQ(BuildConfig::Integer("Net", "BadInt", 7), 7);
  EXPECT_EQ(BuildConfig::Integer("Net", "Missing", 7), 7);
  EXPECT_TRUE(BuildConfig::Boolean("Net", "Flag", false));
  EXPECT_FALSE(BuildConfig::Boolean("Net", "OnlyShipped", false));
  EXPECT_TRUE(BuildConfig::Boolean("Net", "Missing", true));
}

TEST_F(BuildConfigTest, ShippedConfigurationParses) {
  BuildConfig::SetShippedFile(std::filesystem::path(VANDREL_SOURCE_DIR) / "src/app/CloudExplorer.conf");
  // Read as UTF-8 text: 13 characters, the section sign being one of them.
  EXPECT_EQ(ini::Utf16Length(BuildConfig::Value("Credentials", "PassPhrase")), 13u);
  EXPECT_EQ(BuildConfig::Value("Azure", "DevAccountName"), "devstoreaccount1");
}

}  // namespace
}  // namespace vandrel
