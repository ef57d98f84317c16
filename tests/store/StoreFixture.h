#pragma once
// A connection store in a folder of its own, with a known pass phrase, and raw access to its
// file for what the store layer itself would hide.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/BuildConfig.h"
#include "store/ConnectionStore.h"
#include "store/HugeIniFile.h"
#include "support/TempDir.h"

namespace vandrel::test {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { BuildConfig::Override("Credentials", "PassPhrase", "-4815162342-"); }
  void TearDown() override { BuildConfig::ClearOverrides(); }

  std::filesystem::path File() const { return dir / "RidazIradad.ini"; }
  IniFile Raw() const { return IniFile(File()); }
  // The value as the file holds it, "<absent>" when there is none.
  std::string RawValue(const std::string& section, const std::string& key) const {
    return HugeIniFile(File()).ReadString(section, key, "<absent>");
  }

  TempDir dir;
  ConnectionStore store{File()};
};

}  // namespace vandrel::test
