#include "pages/transfer/ExistingTargets.h"

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "pages/transfer/TransferExpansion.h"
#include "pages/transfer/TransferPaths.h"

namespace vandrel {
namespace fs = std::filesystem;
namespace {

struct FolderContent {
  std::set<std::string> Files;    // whole keys
  std::set<std::string> Folders;  // whole keys, ending with "/"
};

using Place = std::pair<std::string, std::string>;  // (container, folder)

// The remote folders an upload batch writes into, each listed at most once.
class RemoteFolders {
 public:
  RemoteFolders(CloudService& service, std::set<Place> bases) : service_(service), bases_(std::move(bases)) {}

  // What the folder holds; empty when it is not there.
  const FolderContent& Content(const std::string& container, const std::string& folder) {
    const Place place{container, folder};
    if (auto known = known_.find(place); known != known_.end()) return known->second;
    if (bases_.count(place)) return Listed(container, folder);
    // Below the batch's own folders a folder is asked about only when its parent shows it.
    if (folder.empty() || !Content(container, RemoteParentPrefix(folder)).Folders.count(folder))
      return known_[place];
    return Listed(container, folder);
  }

 private:
  const FolderContent& Listed(const std::string& container, const std::string& folder) {
    const Place place{container, folder};
    if (auto known = known_.find(place); known != known_.end()) return known->second;
    FolderContent content;
    try {
      service_.ListFolder(container, folder, [&content](RemoteListing&& batch) {
        for (auto& entry : batch.Folders) content.Folders.insert(std::move(entry.Key));
        for (auto& entry : batch.Files) content.Files.insert(std::move(entry.Key));
      });
    } catch (...) {
      // Services with real folders refuse to list one that is not there: its parent tells
      // whether that was the reason.
      if (folder.empty() || Listed(container, RemoteParentPrefix(folder)).Folders.count(folder)) throw;
      content = {};
    }
    return known_[place] = std::move(content);
  }

  CloudService& service_;
  std::set<Place> bases_;
  std::map<Place, FolderContent> known_;
};

bool isFolderItem(const TQueueItem& item) {
  return item.Operation == TOperationType::otUpload ? IsFolderSource(item.SourcePath)
                                                    : item.SourcePath.empty() || item.SourcePath.back() == '/';
}

}  // namespace

std::vector<ExistingTarget> FindExistingTargets(const std::vector<TQueueItem>& items, CloudService& service) {
  std::set<Place> bases;
  for (const auto& item : items)
    if (item.Operation == TOperationType::otUpload) bases.insert({item.Container, item.DestinationPath});
  RemoteFolders remote(service, std::move(bases));

  std::vector<ExistingTarget> found;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TQueueItem& item = items[i];
    if (isFolderItem(item)) continue;
    if (item.Operation == TOperationType::otUpload) {
      const std::string key = RemoteKeyForUpload(item.SourcePath, item.DestinationPath, item.StartPath);
      if (remote.Content(item.Container, RemoteParentPrefix(key)).Files.count(key))
        found.push_back({i, item.Container.empty() ? key : item.Container + "/" + key});
      continue;
    }
    fs::path target;
    try {
      target = LocalPathForDownload(fs::path(item.DestinationPath), item.SourcePath, item.StartPath);
    } catch (const UnsafeRemotePath&) {
      continue;  // the download refuses it anyway
    }
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) found.push_back({i, target.string()});
  }
  return found;
}

std::vector<TQueueItem> WithoutItems(const std::vector<TQueueItem>& items, const std::vector<ExistingTarget>& skipped) {
  std::set<std::size_t> drop;
  for (const auto& target : skipped) drop.insert(target.Item);
  std::vector<TQueueItem> kept;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!drop.count(i)) kept.push_back(items[i]);
  return kept;
}

}  // namespace vandrel
