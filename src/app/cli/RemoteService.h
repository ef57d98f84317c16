#pragma once
// What the command line asks of a connection's service outside transfers (listings, folders,
// deletions, buckets), over the same storage clients the explorer's pages use.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pages/transfer/QueueItem.h"
#include "pages/transfer/TransferExpansion.h"

namespace vandrel::cli {

struct RemoteFile {
  std::string Name;  // relative to the listed folder
  int64_t Size = -1;
  std::chrono::system_clock::time_point Modified{};
};

struct FolderListing {
  std::vector<std::string> Folders;  // relative names ending with "/"
  std::vector<RemoteFile> Files;
};

class RemoteService {
 public:
  virtual ~RemoteService() = default;

  virtual std::vector<std::string> ListContainers() = 0;
  // One level below `prefix` ("" or ending with "/"); the folder's own marker is left out.
  virtual FolderListing ListFolder(const std::string& container, const std::string& prefix) = 0;
  // Whole subtrees and object sizes, for download expansion and deletion.
  virtual RemoteLister Lister() = 0;
  virtual RemoteSizer Sizer() = 0;
  virtual void DeleteObject(const std::string& container, const std::string& key) = 0;
  // A folder is an empty object whose key ends with "/".
  virtual void WriteEmptyObject(const std::string& container, const std::string& key) = 0;
  // `region`: where an S3 bucket is made (a region id; "" for the client's region).
  virtual void CreateContainer(const std::string& name, const std::string& region = {}) = 0;
  virtual void DeleteContainer(const std::string& name) = 0;
};

// The service of a stored connection (3 Azure, 4 S3) with its credentials; null for services
// the command line does not handle.
std::unique_ptr<RemoteService> MakeRemoteService(int service, const TransferSettings& credentials);

}  // namespace vandrel::cli
