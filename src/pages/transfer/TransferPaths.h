#pragma once
// Where a transfer puts things: the remote key of an upload and the local path of a download.
// Remote names come from outside: a download path is checked so that no key can write
// outside the chosen folder.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vandrel {

class UnsafeRemotePath : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key of an uploaded local path. With a start folder the key keeps the path below it
// (a dropped folder keeps its inner structure); without one the key is the file name alone.
// Keys always use "/"; an empty-folder source (ending with a separator) gives a key ending in "/".
std::string RemoteKeyForUpload(const std::string& sourcePath, const std::string& destinationPrefix,
                               const std::string& startPath);

// The local path of a downloaded key: the folder + the key without its leading base prefix.
// A key ending with "/" names a folder. Throws UnsafeRemotePath for keys that would leave the
// folder or cannot be a local name (".." or "." segments, absolute paths, drive letters,
// empty segments, NUL characters).
std::filesystem::path LocalPathForDownload(const std::filesystem::path& localFolder,
                                           const std::string& key, const std::string& basePrefix);

// True when the path is an empty-folder upload item (ends with a separator).
bool IsFolderSource(const std::string& sourcePath);

// Throws std::runtime_error when an upload's local file is no longer there (removed or replaced
// by something that is not a file since it was queued): the item fails and says so.
void RequireUploadSourceFile(const std::string& sourcePath);

}  // namespace vandrel
