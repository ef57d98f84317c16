/*
 * Checks how a local source path becomes a remote key under a prefix and a start folder, and how a
 * remote key becomes a local path kept inside a target folder; keys that are malformed or would
 * leave the folder must throw UnsafeRemotePath.
 */
#include <gtest/gtest.h>

#include "pages/transfer/TransferPaths.h"

namespace vandrel {

TEST(TransferPaths, UploadKeys) {
  // Each row gives the source, the key prefix, the start folder and the expected key. A trailing
  // slash on start gives the same result as none: "/home/u/" and "/home/u" both cut the same
  // leading part.
  struct Case { const char* source; const char* prefix; const char* start; const char* key; };
  const Case cases[] = {
      {"/home/u/report.pdf", "docs/", "", "docs/report.pdf"},                 // file dialog: name alone
      {"/home/u/report.pdf", "", "", "report.pdf"},
      {"/home/u/photos/2024/a.jpg", "", "/home/u", "photos/2024/a.jpg"},      // dropped folder keeps its tree
      {"/home/u/photos/2024/a.jpg", "backup/", "/home/u/", "backup/photos/2024/a.jpg"},
      {"/home/u/photos/empty/", "x/", "/home/u", "x/photos/empty/"},          // empty folder marker
      {"/home/u/u/file", "", "/home/u", "u/file"},                            // only the leading start is cut
      {"/other/place/f.txt", "p/", "/home/u", "p/f.txt"},                     // not below start: name alone
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoteKeyForUpload(c.source, c.prefix, c.start), c.key) << c.source << " from " << c.start;
}

TEST(TransferPaths, DownloadPathsStayInsideTheFolder) {
  const std::filesystem::path folder = "/tmp/target";
  // The prefix "docs/" is cut from the front, and the rest is split on '/' under the folder.
  EXPECT_EQ(LocalPathForDownload(folder, "docs/a/b.txt", "docs/"), folder / "a" / "b.txt");
  EXPECT_EQ(LocalPathForDownload(folder, "docs/a/", "docs/"), folder / "a");
  EXPECT_EQ(LocalPathForDownload(folder, "docs/", "docs/"), folder);
  EXPECT_EQ(LocalPathForDownload(folder, "a/docs/x", "docs/"), folder / "a" / "docs" / "x");  // leading only
  // Backslashes act as separators just as '/' does.
  EXPECT_EQ(LocalPathForDownload(folder, "win\\style\\name.txt", ""), folder / "win" / "style" / "name.txt");

  // Each key here climbs above the folder, is absolute, names a drive or share, has an empty or
  // "." segment, or is empty.
  const char* hostile[] = {"../escape.txt", "a/../../escape", "/etc/passwd", "\\\\server\\share",
                           "a//b", "a/./b", "..", "C:/Windows/x", "a\\..\\..\\x", ""};
  for (const char* key : hostile)
    EXPECT_THROW(LocalPathForDownload(folder, key, ""), UnsafeRemotePath) << key;
  // The length is passed explicitly, so the string keeps its embedded NUL.
  EXPECT_THROW(LocalPathForDownload(folder, std::string("a\0b", 3), ""), UnsafeRemotePath);
}

}  // namespace vandrel
