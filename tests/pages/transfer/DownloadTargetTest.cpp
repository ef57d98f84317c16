// What a download must have received before it replaces the local file.

#include <gtest/gtest.h>

#include <fstream>

#include "pages/transfer/DownloadTarget.h"
#include "storage/Digest.h"
#include "storage/Stream.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

TEST(DownloadTarget, ChecksLengthSizeAndDigestBeforeReplacing) {
  const std::string content = "new content";
  struct Case {
    const char* name;
    DownloadTarget::Expected expected;
    bool replaces;
  } cases[] = {
      {"nothing known", {}, true},
      {"all agree", {11, 11, Md5Hex(content)}, true},
      // A length rewritten to match a cut: the listing's size still tells.
      {"listed size differs", {11, 20, ""}, false},
      {"stated length differs", {20, -1, ""}, false},
      {"digest differs", {11, 11, Md5Hex("new c0ntent")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto target = dir / "file.bin";
    std::ofstream(target) << "old";
    {
      DownloadTarget download(target);
      download.Content().WriteString(content);
      if (c.replaces)
        download.Commit(c.expected);
      else
        EXPECT_THROW(download.Commit(c.expected), std::runtime_error);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.replaces ? content : "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no leftovers";
  }
}

// Made without hashing (the service names no MD5), the lengths are still checked.
TEST(DownloadTarget, WithoutHashingTheLengthsAreStillChecked) {
  test::TempDir dir;
  const auto target = dir / "file.bin";
  for (const bool whole : {false, true}) {
    DownloadTarget download(target, false);
    download.Content().WriteString("content");
    DownloadTarget::Expected expected{7, whole ? 7 : 8, Md5Hex("other")};
    if (whole)
      download.Commit(expected);
    else
      EXPECT_THROW(download.Commit(expected), std::runtime_error);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
}

}  // namespace
}  // namespace vandrel
