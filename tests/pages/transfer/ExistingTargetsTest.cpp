// What a batch would replace, and what it costs to find out: one local look per download, one
// listing per remote folder that exists and holds a target, never a listing of a folder that is
// not there.

#include "pages/transfer/ExistingTargets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "support/NullCloudService.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// Files by their whole keys; folders exist where a key lies below them. Every listing is recorded.
class KeysService : public test::NullCloudService {
 public:
  explicit KeysService(TServiceCode code) : NullCloudService(code) {}

  void ListFolder(const std::string&, const std::string& folder, const ListingBatchFunc& batch) override {
    listed.push_back(folder);
    if (broken.count(folder)) throw std::runtime_error("the service is not available");
    RemoteListing out;
    std::set<std::string> folders;
    bool exists = folder.empty();
    for (const auto& key : keys) {
      if (key.size() <= folder.size() || key.compare(0, folder.size(), folder) != 0) continue;
      exists = true;
      const std::string rest = key.substr(folder.size());
      const auto slash = rest.find('/');
      if (slash == std::string::npos) {
        RemoteEntry file;
        file.Key = key;
        out.Files.push_back(file);
      } else {
        folders.insert(folder + rest.substr(0, slash + 1));
      }
    }
    // Object stores list a missing prefix as empty; folder services refuse it.
    if (!exists && !Capabilities().Containers) throw std::runtime_error("path/not_found");
    for (const auto& name : folders) {
      RemoteEntry entry;
      entry.Key = name;
      entry.IsFolder = true;
      out.Folders.push_back(entry);
    }
    batch(std::move(out));
  }

  std::set<std::string> keys;
  std::set<std::string> broken;  // folders whose listing fails
  std::vector<std::string> listed;
};

TQueueItem upload(const std::string& source, const std::string& start, const std::string& prefix,
                  const std::string& container = "b") {
  TQueueItem item;
  item.Operation = TOperationType::otUpload;
  item.SourcePath = source;
  item.StartPath = start;
  item.DestinationPath = prefix;
  item.Container = container;
  return item;
}

std::vector<std::string> names(const std::vector<ExistingTarget>& found) {
  std::vector<std::string> out;
  for (const auto& target : found) out.push_back(target.Name);
  return out;
}

TEST(ExistingTargetsTest, UploadsListEachFolderThatExistsOnceAndNoFolderThatDoesNot) {
  for (TServiceCode code : {TServiceCode::AmazonS3, TServiceCode::Dropbox}) {
    KeysService service(code);
    const std::string bucket = code == TServiceCode::AmazonS3 ? "b" : "";
    service.keys = {"dst/a.txt", "dst/tree/x.txt", "dst/tree/y.txt", "other/a.txt"};
    const std::vector<TQueueItem> batch = {
        upload("/home/u/a.txt", "", "dst/", bucket),                 // there
        upload("/home/u/tree/x.txt", "/home/u", "dst/", bucket),     // there, a level down
        upload("/home/u/tree/new.txt", "/home/u", "dst/", bucket),   // not there
        upload("/home/u/tree/y.txt", "/home/u", "dst/", bucket),     // there, its folder listed already
        upload("/home/u/new/deep/z.txt", "/home/u", "dst/", bucket), // below a folder that is not there
        upload("/home/u/tree/", "/home/u", "dst/", bucket),          // a folder never replaces anything
    };
    const auto found = FindExistingTargets(batch, service);
    const std::string at = bucket.empty() ? "" : "b/";
    EXPECT_EQ(names(found), (std::vector<std::string>{at + "dst/a.txt", at + "dst/tree/x.txt", at + "dst/tree/y.txt"}));
    EXPECT_EQ(found[1].Item, 1u);
    EXPECT_EQ(found[2].Item, 3u);
    EXPECT_EQ(service.listed, (std::vector<std::string>{"dst/", "dst/tree/"}));

    const auto kept = WithoutItems(batch, found);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].SourcePath, "/home/u/tree/new.txt");
    EXPECT_EQ(kept[2].SourcePath, "/home/u/tree/");
  }
}

// A folder service refuses to list a folder that is not there: its parent tells whether that was
// why (nothing to replace) or the service failed (the caller hears it).
TEST(ExistingTargetsTest, AMissingFolderHoldsNothingAndAFailedListingIsNotTakenForOne) {
  KeysService service(TServiceCode::Dropbox);
  service.keys = {"docs/a.txt", "broken/a.txt"};
  EXPECT_TRUE(FindExistingTargets({upload("/home/u/a.txt", "", "new/", "")}, service).empty());
  EXPECT_EQ(service.listed, (std::vector<std::string>{"new/", ""}));

  service.broken = {"broken/"};
  EXPECT_THROW(FindExistingTargets({upload("/home/u/a.txt", "", "broken/", "")}, service), std::runtime_error);
}

TEST(ExistingTargetsTest, DownloadsLookAtTheLocalTargetOnlyAndAskTheServiceNothing) {
  test::TempDir local;
  fs::create_directories(local / "docs" / "sub");
  std::ofstream(local / "docs" / "there.txt") << "old";
  fs::create_directories(local / "docs" / "folder.txt");  // a folder where the file would go
  auto download = [&](const std::string& key) {
    TQueueItem item;
    item.SourcePath = key;
    item.DestinationPath = local.path().string();
    item.StartPath = "top/";
    item.Container = "b";
    return item;
  };
  KeysService service(TServiceCode::AmazonS3);
  const auto found = FindExistingTargets({download("top/docs/new.txt"), download("top/docs/there.txt"),
                                          download("top/docs/folder.txt"), download("top/docs/sub/"),
                                          download("top/../../escape.txt")},
                                         service);
  EXPECT_EQ(names(found), (std::vector<std::string>{(local / "docs" / "there.txt").string()}));
  EXPECT_EQ(found[0].Item, 1u);
  EXPECT_TRUE(service.listed.empty());
}

}  // namespace
}  // namespace vandrel
