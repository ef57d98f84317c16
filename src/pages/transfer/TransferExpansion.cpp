/*
 * Expands a dropped local path into upload items, or a remote key or prefix into download items.
 * walk recurses through local folders in sorted order and tracks the folders it is inside by
 * device and inode to catch symbolic link loops. Problems are collected in Errors while the rest
 * of the expansion continues.
 */
#include "pages/transfer/TransferExpansion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>


namespace vandrel {

namespace fs = std::filesystem;

namespace {

// The path without trailing separators ("docs/" -> "docs"; "/" stays).
fs::path withoutTrailingSeparators(const fs::path& path) {
  // Only the preferred separator is trimmed, and a lone "/" stays.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == fs::path::preferred_separator) text.pop_back();
  return fs::path(text);
}

TQueueItem uploadItem(const std::string& source, int64_t size, const std::string& startPath,
                      const std::string& container, const std::string& prefix) {
  TQueueItem item;
  item.SourcePath = source;
  item.DestinationPath = prefix;
  item.Size = size;
  item.Operation = TOperationType::otUpload;
  item.Container = container;
  item.StartPath = startPath;
  return item;
}

// A directory as the file system knows it, whatever name (link) it was reached by.
struct DirectoryId {
  dev_t device;
  ino_t inode;
  fs::path path;  // the name it was entered by
};

// Follows symbolic links, because fs::status and ::stat both resolve them. entered holds the
// folders on the current path from the root.
void walk(const fs::path& path, const std::string& startPath, const std::string& container,
          const std::string& prefix, std::vector<DirectoryId>& entered, ExpansionResult& result) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) {
    result.Errors.push_back(path.string() + ": " + ec.message());
    return;
  }
  if (fs::is_directory(status)) {
    // A link back to a folder being walked would repeat it without end: it is left out.
    struct stat info {};
    // fs::status gives no device or inode, so ::stat provides them to compare folders reached
    // under different names.
    if (::stat(path.c_str(), &info) != 0) {
      result.Errors.push_back(path.string() + ": " + std::error_code(errno, std::generic_category()).message());
      return;
    }
    // Only the folders being walked are compared, so the same folder reached by two unrelated
    // names is walked under each.
    for (const auto& above : entered)
      if (above.device == info.st_dev && above.inode == info.st_ino) {
        result.Errors.push_back(path.string() + ": not uploaded, a symbolic link loop (it leads back to " +
                                above.path.string() + ")");
        return;
      }
    entered.push_back({info.st_dev, info.st_ino, path});
    // Pops the entry on every return below, including the error returns.
    struct Leave {
      std::vector<DirectoryId>& entered;
      ~Leave() { entered.pop_back(); }
    } leave{entered};

    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      entries.push_back(it->path());
    // An error while listing discards the entries read so far for this folder.
    if (ec) {
      result.Errors.push_back(path.string() + ": " + ec.message());
      return;
    }
    if (entries.empty()) {
      // An empty folder becomes one item: its path plus a separator, with size 0.
      result.Items.push_back(uploadItem(path.string() + fs::path::preferred_separator, 0, startPath, container, prefix));
      return;
    }
    // Sorting makes the item order independent of the order the directory yields entries.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) walk(entry, startPath, container, prefix, entered, result);
    return;
  }
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read is recorded as 0 rather than an error.
    result.Items.push_back(uploadItem(path.string(), ec ? 0 : static_cast<int64_t>(size), startPath, container, prefix));
    return;
  }
  // Reached for existing entries such as sockets or devices.
  result.Errors.push_back(path.string() + ": not a file or folder");
}

TQueueItem downloadItem(const std::string& container, const std::string& key, int64_t size,
                        const std::string& destination, const std::string& base) {
  TQueueItem item;
  item.SourcePath = key;
  item.DestinationPath = destination;
  item.Size = size;
  item.Operation = TOperationType::otDownload;
  item.Container = container;
  item.StartPath = base;
  return item;
}

}  // namespace

ExpansionResult ExpandUpload(const fs::path& localPath, const std::string& startPath, const std::string& container,
                             const std::string& prefix) {
  ExpansionResult result;
  std::error_code ec;
  if (!fs::exists(localPath, ec)) {
    // A path that does not exist gives one error and no items.
    result.Errors.push_back(localPath.string() + ": " + (ec ? ec.message() : "No such file or directory"));
    return result;
  }
  std::vector<DirectoryId> entered;
  walk(withoutTrailingSeparators(localPath), startPath, container, prefix, entered, result);
  return result;
}

// "/home/u/docs/" gives "/home/u", so the upload keys start with "docs".
std::string DropStartPath(const fs::path& droppedPath) {
  return withoutTrailingSeparators(droppedPath).parent_path().string();
}

// "a/b/c/" gives "a/b/", and "file" gives "".
std::string RemoteParentPrefix(const std::string& path) {
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
}

ExpansionResult ExpandDownload(const std::string& container, const std::string& path, const std::string& destination,
                               const std::string& base, const RemoteLister& list, const RemoteSizer& sizeOf) {
  ExpansionResult result;
  // A path without a trailing slash is one key, sized by sizeOf. An empty path or one ending in
  // "/" is listed as a tree.
  if (!path.empty() && path.back() != '/') {
    result.Items.push_back(downloadItem(container, path, sizeOf(container, path), destination, base));
    return result;
  }
  for (const auto& entry : list(container, path))
    result.Items.push_back(downloadItem(container, entry.Key, entry.Size, destination, base));
  // A listing with no entries counts as an error.
  if (result.Items.empty()) result.Errors.push_back(container + "/" + path + ": nothing found");
  return result;
}

// The service is captured by reference and must outlive the lister.
RemoteLister TreeLister(CloudService& service) {
  return [&service](const std::string& container, const std::string& prefix) {
    return service.ListTree(container, prefix);
  };
}

RemoteSizer ItemSizer(CloudService& service) {
  return [&service](const std::string& container, const std::string& key) { return service.SizeOf(container, key); };
}

}  // namespace vandrel
