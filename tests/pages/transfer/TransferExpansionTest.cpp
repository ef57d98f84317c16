// Local trees turned into upload items.

#include <gtest/gtest.h>

#include <fstream>

#include "pages/transfer/TransferExpansion.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sources(const ExpansionResult& result, const fs::path& below) {
  std::vector<std::string> sources;
  for (const auto& item : result.Items) sources.push_back(fs::path(item.SourcePath).lexically_relative(below).string());
  return sources;
}

// Links are followed, but a loop is entered once and reported once; the rest of the tree goes up.
TEST(TransferExpansion, SymbolicLinkLoopsAreReportedOnceAndSkipped) {
  test::TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub");
  fs::create_directories(dir / "elsewhere");
  std::ofstream(tree / "a.txt") << "a";
  std::ofstream(tree / "sub" / "b.txt") << "b";
  std::ofstream(dir / "elsewhere" / "c.txt") << "c";
  fs::create_directory_symlink("..", tree / "sub" / "up");  // back to tree
  fs::create_directory_symlink(".", tree / "self");
  fs::create_directory_symlink(dir / "elsewhere", tree / "linked");  // no loop: uploaded through the link

  const ExpansionResult result = ExpandUpload(tree, dir.path().string(), "bucket", "in/");
  EXPECT_EQ(Sources(result, dir.path()),
            (std::vector<std::string>{"tree/a.txt", "tree/linked/c.txt", "tree/sub/b.txt"}));
  ASSERT_EQ(result.Errors.size(), 2u);
  EXPECT_EQ(result.Errors[0], (tree / "self").string() + ": not uploaded, a symbolic link loop (it leads back to " +
                                  tree.string() + ")");
  EXPECT_EQ(result.Errors[1].rfind((tree / "sub" / "up").string() + ": not uploaded, a symbolic link loop", 0), 0u);
}

}  // namespace
}  // namespace vandrel
