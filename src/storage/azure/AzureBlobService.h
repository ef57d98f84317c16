#pragma once
// Azure Blob Storage as a CloudService, over a client and transport of its own. Containers hold
// blobs whose names use "/" between folder levels; a folder is an empty blob whose name ends
// with "/". Content is kept in page blobs with its true length in their metadata
// (WinAzureStoredLength), so every size and every read is the content's, never the padding's.
//
// A file is written to a blob of its own below kWinAzurePartialUploadPrefix and copied over its
// name on the service once complete, so the name keeps its previous content, whole, until the
// new one is whole too; a failed or stopped write removes only its own partial blob. Partial
// blobs of killed processes stay hidden from listings and go with the first write to their
// container after SetCredentials (once per batch) when older than [Azure] PartialUploadMaxAge
// seconds.
//
// A small file's partial blob is not deleted once copied: the next write to the container
// creates its content over it, which saves a request per file, and FinishWrites removes it.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/CloudService.h"
#include "storage/HTTPSClient.h"
#include "storage/azure/WinAzureDataStorage.h"

namespace vandrel {

class AzureBlobService : public CloudService {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit AzureBlobService(std::unique_ptr<HttpTransport> transport = nullptr);
  ~AzureBlobService() override;
  AzureBlobService(const AzureBlobService&) = delete;
  AzureBlobService& operator=(const AzureBlobService&) = delete;

  TServiceCode Code() const override { return TServiceCode::Azure; }
  // AccountName = User, AccountKey = Secret, DevMode = DevStorage.
  void SetCredentials(const ServiceCredentials& credentials) override;
  // Asks for kProbeContainer: the service's refusal of the name is its answer.
  void Probe() override;

  std::vector<std::string> ListContainers() override;
  // Azure has no per-container location: `location` is not used.
  void CreateContainer(const std::string& name, const std::string& location = {}) override;
  // Only an empty container goes (the service would take every blob with it); a container that
  // holds anything is refused with 129029 and SupplementaryCode 409, as the service refuses a
  // change it will not make. The folder of unfinished uploads does not count.
  void DeleteContainer(const std::string& name, bool onlyWhenEmpty = false) override;

  void ListFolder(const std::string& container, const std::string& folder, const ListingBatchFunc& batch) override;
  std::vector<RemoteEntry> ListTree(const std::string& container, const std::string& prefix) override;
  int64_t SizeOf(const std::string& container, const std::string& key) override;

  void CreateFolder(const std::string& container, const std::string& key) override;
  void Delete(const std::string& container, const std::string& key) override;
  // Copy Blob over the new name (the blob's kind, content, properties and metadata go with it),
  // awaited and checked against the original's stored length and Content-MD5, then the
  // original's deletion. A copy that fails or is stopped is aborted and its name removed.
  void Rename(const std::string& container, const std::string& key, const std::string& newName) override;
  void RenameFile(const std::string& container, const std::string& key, const std::string& newName, bool replace,
                  const TransferProgressFunc& progress) override;
  // Blob properties (HEAD): the stored length, time, content type, ETag, access tier, blob kind,
  // Content-MD5 and the metadata. A folder tells its marker's time, if any.
  RemoteDetails Details(const std::string& container, const std::string& key) override;

  void Write(const std::string& container, const std::string& key, Stream& source,
             const TransferProgressFunc& progress) override;
  // AnswerLength and Size are the stored length the read's own answer named; both -1 for a blob
  // another tool wrote (read whole), whose size only its listing can vouch for.
  ReadAnswer Read(const std::string& container, const std::string& key, Stream& target,
                  const TransferProgressFunc& progress) override;
  void SetUploadLimit(int64_t bytesPerSecond) override;
  void FinishWrites() override;
  void Abort() override;

  // The largest padded content whose partial blob is kept for the next write: one page write.
  static constexpr int64_t kKeptPartialUploadSize = 4194304;

  // Not a valid container name: the service answers the probe without touching any container.
  static constexpr const char* kProbeContainer = "{DBE4A87D-A502-4519-8B92-754ECC13EB57}";

  // The client and its transport, for what only Azure has (addresses, settings) and for tests.
  TElWinAzureDataStorage& Client() { return azure_; }
  TElHTTPSClient& Transport() { return transport_; }

 private:
  class Running;

  // Reports the running transfer's progress to its handler.
  void ReportProgress(int64_t current, bool& cancel);
  void RemoveStalePartialUploads(const std::string& container);
  void DeletePartialUpload(const std::string& container, const std::string& blob);
  // Whether the blob exists and is no page blob (a block or append blob of another tool).
  bool IsOtherKindOfBlob(const std::string& container, const std::string& blob);
  // Copies the blob to a partial-upload name of its own, returned, and deletes it; on a failure
  // the name keeps (or gets back) its blob.
  std::string SetAside(const std::string& container, const std::string& blob);
  // Copies a blob SetAside kept back to its name, unless the name holds a blob again, and
  // removes the kept copy; a failure is logged and the kept copy stays.
  void PutBack(const std::string& container, const std::string& saved, const std::string& blob);

  TElHTTPSClient transport_;
  TElWinAzureDataStorage azure_;
  // Containers whose stale partial uploads were removed since the last SetCredentials.
  std::set<std::string> swept_;
  // Per container, the partial blob of a finished small write, for the next write to reuse.
  std::map<std::string, std::string> keptPartial_;
  // The running transfer's progress (none between transfers) and the client's last report of it.
  TransferProgressFunc progress_;
  int64_t progressTotal_ = 0;
  int64_t progressBase_ = 0;
  int64_t uploadContentSize_ = -1;  // the running upload's content bytes, -1 when unknown or none
};

}  // namespace vandrel
