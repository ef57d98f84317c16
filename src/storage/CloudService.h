#pragma once
// One shape for every service the explorer reaches. The browser pages, the transfer modules and
// the command line ask a CloudService, never a service's client, for what they do remotely; each
// service implements it once in its own folder over its own client and transport.
//
// Places are (container, key): `container` is the bucket or container where the service has them
// (Capabilities().Containers) and empty otherwise; `key` is the path below it, "/" between levels,
// a folder ending with "/", "" for the top. What a service cannot do raises the base's
// "Unsupported operation" (EElDataStorageError); callers ask Capabilities() before they offer an
// action.
//
// An instance is used by one thread at a time, except Abort, which any thread may call. Errors
// are the service client's own exceptions (with their codes), or the transport's for a
// connection that failed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/ServiceCredentials.h"
#include "store/ServiceDescriptor.h"

namespace vandrel {

class Stream;

// One item of a listing.
struct RemoteEntry {
  std::string Key;        // the whole path below the container; a folder's ends with "/"
  std::string Id;         // the service's id of the item where it addresses items by id
  bool IsFolder = false;
  int64_t Size = -1;      // the content length a download gives (Azure: the stored length); -1 unknown
  std::chrono::system_clock::time_point Modified{};  // UTC; the epoch when unknown
};

// One level of a folder as the service gives it (the folder's own marker left out).
struct RemoteListing {
  std::vector<RemoteEntry> Folders;
  std::vector<RemoteEntry> Files;
};

// Receives a listing batch by batch, in the service's order, as its pages arrive.
using ListingBatchFunc = std::function<void(RemoteListing&& batch)>;

struct RemoteQuota {
  int64_t Used = -1;   // bytes; -1 unknown
  int64_t Total = -1;  // bytes; -1 unknown or unlimited
};

// What a read established about the object, for the checks before a download replaces a file.
// Unknown values (-1, "") are not checked.
struct ReadAnswer {
  int64_t AnswerLength = -1;  // the length the service's answers stated for the content sent
  int64_t Size = -1;          // the object's size as the service gave it while reading
  std::string MD5;            // lower-case hex MD5 of the content, where the service names it
};

// What the service tells of one item, for its properties. Unknown values stay -1, "" or the epoch.
struct RemoteDetails {
  std::string Key;  // the whole path below the container; a folder's ends with "/"
  bool IsFolder = false;
  int64_t Size = -1;
  std::chrono::system_clock::time_point Modified{};  // UTC
  std::string ContentType;
  std::string ETag;
  std::string StorageClass;
  // The service's other facts and the item's own metadata, (name, value) in the service's order.
  std::vector<std::pair<std::string, std::string>> Metadata;
};

// (total, current, cancel): set cancel to stop the transfer at its next block; the call then
// fails with the client's interruption error.
using TransferProgressFunc = std::function<void(int64_t total, int64_t current, bool& cancel)>;

// The key `key` (a file) gets as `newName` in its folder. A folder, an empty name and a name
// with "/" raise EElDataStorageError InvalidName.
std::string RenamedKey(const std::string& key, const std::string& newName);

// The metadata pairs of "name=value" entries, in their order.
std::vector<std::pair<std::string, std::string>> MetadataPairs(const std::vector<std::string>& entries);

class CloudService {
 public:
  virtual ~CloudService() = default;

  virtual TServiceCode Code() const = 0;
  // The descriptor's capabilities of the service.
  const ServiceCapabilities& Capabilities() const;

  // Every later request uses these credentials.
  virtual void SetCredentials(const ServiceCredentials& credentials) = 0;
  // Receives the whole record whenever the client renews a token (services that have tokens).
  virtual void SetTokenSink(TokenSink sink) { (void)sink; }

  // Asks the service something every account gets an answer to, changing nothing. Returns when
  // the service answered as expected for valid credentials; otherwise throws what it answered
  // (or the transport's failure when it could not be reached).
  virtual void Probe() = 0;

  // --- Containers (Capabilities().Containers)
  virtual std::vector<std::string> ListContainers();
  // `location`: where the container is made (an S3 region id); "" for the service's default.
  virtual void CreateContainer(const std::string& name, const std::string& location = {});
  // Deletes the container; where the service would take its content along, `onlyWhenEmpty`
  // refuses a container that still holds anything (the service's refusal error, "not empty").
  virtual void DeleteContainer(const std::string& name, bool onlyWhenEmpty = false);

  // --- Browsing
  // One level below `folder` ("" or ending with "/"), handed over batch by batch.
  virtual void ListFolder(const std::string& container, const std::string& folder, const ListingBatchFunc& batch) = 0;
  // Every item below `prefix` (the whole subtree; folder markers, where the service has them,
  // included), in the service's order.
  virtual std::vector<RemoteEntry> ListTree(const std::string& container, const std::string& prefix) = 0;
  // The content length of one item, -1 when it cannot be read.
  virtual int64_t SizeOf(const std::string& container, const std::string& key) = 0;

  // --- Changes
  // Creates the folder `key` (ending with "/").
  virtual void CreateFolder(const std::string& container, const std::string& key) = 0;
  // Deletes one item (a file, or a folder's marker).
  virtual void Delete(const std::string& container, const std::string& key) = 0;
  // Capabilities().Rename / Move: gives the item `key` the new name in its folder / moves it
  // into the folder `targetFolder` ("" or ending with "/").
  virtual void Rename(const std::string& container, const std::string& key, const std::string& newName);
  virtual void Move(const std::string& container, const std::string& key, const std::string& targetFolder);
  // Capabilities().RenameCopies: Rename gives a file (never a folder) its new name by a copy on
  // the service and deletes the original only once the copy is confirmed (its size, and its ETag
  // or MD5 where the service gives them); a failed copy leaves the original as it was and nothing
  // under the new name. RenameFile also reports the bytes copied to `progress`, and refuses a
  // new name that holds an item (TargetExists) unless `replace`; Rename never replaces.
  virtual void RenameFile(const std::string& container, const std::string& key, const std::string& newName,
                          bool replace, const TransferProgressFunc& progress);
  // What the service tells of the file or folder `key` (a folder's ends with "/").
  virtual RemoteDetails Details(const std::string& container, const std::string& key);
  // Capabilities().Quota.
  virtual RemoteQuota Quota();

  // --- Content
  // Writes `source` (from its position to its end) as the content of `key`; the old content of
  // the name stays whole until the new one is.
  virtual void Write(const std::string& container, const std::string& key, Stream& source,
                     const TransferProgressFunc& progress) = 0;
  // Reads the content of `key` into `target` and says what the service stated about it.
  virtual ReadAnswer Read(const std::string& container, const std::string& key, Stream& target,
                          const TransferProgressFunc& progress) = 0;
  // Whether Read's answers can name the content's MD5 (ReadAnswer::MD5). A download hashes what
  // it receives only where the hash can be checked.
  virtual bool ReadsNameMD5() const { return false; }
  // Bytes per second for the content of later writes; 0: no limit.
  virtual void SetUploadLimit(int64_t bytesPerSecond) = 0;
  // A batch of writes is over: removes what the service kept on the remote side to make the next
  // write cheaper. Failures are logged, never thrown.
  virtual void FinishWrites() {}

  // Any thread: the request in progress fails at once with the interruption error.
  virtual void Abort() = 0;
};

}  // namespace vandrel
