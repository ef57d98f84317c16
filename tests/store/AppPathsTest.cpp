#include <gtest/gtest.h>

#include <cstdlib>

#include "store/AppPaths.h"
#include "support/TempDir.h"

namespace vandrel {

TEST(AppPaths, FilesFollowTheDataFolder) {
  test::TempDir dir;
  SetDataFolder(dir.path());
  EXPECT_EQ(StoreFile(), dir.path() / "RidazIradad.ini");
  EXPECT_EQ(ProductIniFile(), dir.path() / "#Vandrel.ini");
  EXPECT_EQ(LanguageFolder(), dir.path() / "LanguageU" / "");
  EXPECT_EQ(DataFolder().filename(), "");  // trailing separator
}

}  // namespace vandrel
