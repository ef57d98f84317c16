#pragma once
// Turns what the user picked into queue items: a local file or folder tree into uploads, a
// remote object or folder (every key below a prefix) into downloads. The pages and the command
// line expand the same way, so a transfer lays out files identically from either.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pages/transfer/QueueItem.h"
#include "storage/CloudService.h"

namespace vandrel {

struct ExpansionResult {
  std::vector<TQueueItem> Items;
  // One line per path that could not be read (the rest is still expanded).
  std::vector<std::string> Errors;
};

// Uploads of one local path into container/prefix (prefix "" or ending with "/").
// A file becomes one item sized by the file; a folder is walked recursively in name order and
// a folder without any entry becomes one item (the folder + separator, size 0). Symbolic links
// are followed, except one that leads back to a folder being walked: that loop is one error and
// the rest is expanded. `startPath` is
// the folder the keys are formed against: empty keys a file by its name alone (a file picked in
// a dialog), the folder that holds the path keeps a dropped folder's inner structure.
ExpansionResult ExpandUpload(const std::filesystem::path& localPath, const std::string& startPath,
                             const std::string& container, const std::string& prefix);

// The start path of a dropped path: the folder that contains it (trailing separators ignored).
std::string DropStartPath(const std::filesystem::path& droppedPath);

// Every object whose key begins with the prefix (no delimiter: the whole subtree, folder markers
// included), in the service's order.
using RemoteLister = std::function<std::vector<RemoteEntry>(const std::string& container, const std::string& prefix)>;
// The content length of one object, -1 when it cannot be read.
using RemoteSizer = std::function<int64_t(const std::string& container, const std::string& key)>;

// Downloads of one remote path into the local folder `destination`. A path ending with "/" is a
// folder: every object below it; otherwise the one object. `base` is the prefix stripped from
// keys locally (the folder the path was picked in), so a folder "docs/" picked at the top lands
// as destination/docs/.... A folder with nothing below it gives no items and one error.
ExpansionResult ExpandDownload(const std::string& container, const std::string& path, const std::string& destination,
                               const std::string& base, const RemoteLister& list, const RemoteSizer& sizeOf);

// The folder part of a remote path: "a/b/c.txt" -> "a/b/", "a/b/" -> "a/", "c" -> "".
std::string RemoteParentPrefix(const std::string& path);

// A service's ListTree and SizeOf (the caller serialises use of the service).
RemoteLister TreeLister(CloudService& service);
RemoteSizer ItemSizer(CloudService& service);

}  // namespace vandrel
