#pragma once
// The transfer module of Azure Blob Storage: its own transport and client, used by one worker.
//
// Blob names use "/" between folder levels, so a dropped folder tree lists back as the same
// folders. Downloads go through a temporary file that replaces the target only when the whole
// content has arrived with the stored length; a remote name that would leave the chosen folder
// is refused. Every failure is thrown to the worker, which reports it.
//
// A file is uploaded to a blob of its own below kWinAzurePartialUploadPrefix and copied over its
// name on the service once complete, so the name keeps its previous content, whole, until the
// new one is whole too; a failed or stopped upload removes only its own partial blob. Partial
// blobs of killed processes stay hidden from listings and go with the next upload to their
// container once older than [Azure] PartialUploadMaxAge seconds.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pages/transfer/TransferModule.h"
#include "storage/HTTPSClient.h"
#include "storage/azure/WinAzureDataStorage.h"

namespace vandrel {

class TdmWinAzure : public TransferModule {
 public:
  // Without a transport, the real one (curl) is used; tests may pass another.
  explicit TdmWinAzure(std::unique_ptr<HttpTransport> transport = nullptr);
  ~TdmWinAzure() override;
  TdmWinAzure(const TdmWinAzure&) = delete;
  TdmWinAzure& operator=(const TdmWinAzure&) = delete;

  // AccountName = User, AccountKey = Password, DevMode = DevStorage.
  void Initialize(const TransferSettings& settings) override;
  void Upload(const TQueueItem& item, int64_t limitBytesPerSecond) override;
  void Download(const TQueueItem& item) override;
  // Any thread: the request in progress fails at once with the transport's abort error.
  void Abort() override { Transport.Abort(); }

  // The stored content length named by an answer's "x-ms-" header lines; -1 when absent.
  static int64_t StoredLength(const std::vector<std::string>& msHeaders, const std::string& metadataId);

  TElHTTPSClient Transport;
  TElWinAzureDataStorage Azure;

 private:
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

  // Containers whose stale partial uploads this batch has already removed.
  std::set<std::string> swept_;
  // The client's last report of the running transfer (0: none yet).
  int64_t progressTotal_ = 0;
  int64_t progressBase_ = 0;
};

}  // namespace vandrel
