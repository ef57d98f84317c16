#pragma once
// The storage client for Azure Blob Storage: Blob service REST interface version 2015-04-05,
// every request signed with the account's Shared Key. File content is kept in page blobs: it is
// sent in 512-byte pages, padded at the end (see WinAzurePadding.h), and its true length is
// stored in the blob's metadata under ContentLengthMetadataID.
//
// The host is the account name followed by [Azure] BlobDomain, or, in DevMode, the storage
// emulator at [Azure] EmulatorEndpoint with every path beginning "/devstoreaccount1".
// Not thread-safe: one operation at a time.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "storage/CustomDataStorage.h"
#include "storage/HTTPSClient.h"
#include "storage/RetryPolicy.h"
#include "storage/Stream.h"
#include "storage/azure/WinAzureDataStorageError.h"
#include "storage/azure/WinAzureDataStorageObject.h"
#include "storage/azure/WinAzurePadding.h"
#include "storage/azure/WinAzureParams.h"

namespace vandrel {

class TElWinAzureDataStorage;

using TSBWinAzureBeforeRequestSigningEvent = std::function<void(TElWinAzureDataStorage& sender, TElHTTPSClient& client)>;

class TElWinAzureDataStorage : public TElCustomDataStorage {
 public:
  // Reads BlobDomain and EmulatorEndpoint from the build configuration.
  TElWinAzureDataStorage();
  ~TElWinAzureDataStorage() override;

  // Settings.
  std::string AccountName;
  std::string AccountKey;  // Base64; its decoded bytes are the signing key
  bool DevMode = false;
  // https; plain http only for an emulator whose EmulatorEndpoint names it.
  bool UseSSL = true;
  bool UsePadding = true;
  bool UseCRCCheck = false;  // allowed only with PassthroughMode
  bool UseURLEncoding = true;
  bool UseDelayedPut = false;  // has no effect
  std::string SecMetadataID = "kormodefsecinfo";
  std::string ContentLengthMetadataID = "kormocontentlength";
  std::int64_t DefaultMaxBlobSize = -1;
  // Bytes per page-write request (rounded down to whole pages, 512 bytes to 4 MiB). Each request
  // costs the service a fixed overhead, so bulk transfers use larger blocks than the default.
  std::size_t PageWriteSize = kWinAzureBlockSize;
  // Bytes asked for by the first request of a read ([Azure] FirstReadSize, at least one page): its
  // answer names the stored length, so content up to this size costs one request.
  std::int64_t FirstReadSize = 4194304;
  // Longest wait for a server-side copy that makes no progress, in ms ([Azure] CopyTimeout).
  int CopyTimeout = 30000;
  TElHTTPSClient* HTTPClient = nullptr;  // not owned
  // How a request that failed for a passing reason (a busy or failing service, a lost connection)
  // is repeated; [Network] settings by default.
  RetryPolicy Retry = RetryPolicy::FromSettings();
  TSBWinAzureBeforeRequestSigningEvent OnBeforeRequestSigning;
  // Where the service lives: the suffix after the account name, and the emulator's address
  // ("http://127.0.0.1:10000"; a bare host:port gets the scheme of UseSSL).
  std::string BlobDomain;
  std::string EmulatorEndpoint;

  // The "x-ms-" header lines of the last answer.
  const std::vector<std::string>& ResponseHeaders() const { return msHeaders_; }

  // Containers. None of them reports operation start or finish.
  bool ContainerExists(const std::string& container);
  // Fails with 129051 "Container does not exist".
  std::unique_ptr<TElWinAzureDataStorageContainer> AcquireContainer(const std::string& container);
  std::unique_ptr<TElWinAzureDataStorageContainer> CreateContainer(const std::string& container);
  void DeleteContainer(const std::string& container);
  // Clears `names`, then fills it with every container's name in the service's order.
  void ListContainers(std::vector<std::string>& names);

  // Appends the blobs of `container` to `target` (following every marker) and the folder names
  // to `prefixes` when given; maxKeys 0 means no limit. Sizes are the stored content lengths
  // (from the metadata listed with the blobs). Uploads not yet complete are left out.
  void List(const std::string& container, TElDataStorageObjectList& target,
            const std::vector<std::string>& headers = {}, std::vector<std::string>* prefixes = nullptr,
            int maxKeys = 0, const std::string& delimiter = {}, const std::string& keyPrefix = {});

  // Object information; when it cannot be read the record keeps its reset values (Size -1).
  std::unique_ptr<TElWinAzureDataStorageObject> AcquireObject(const std::string& container, const std::string& blob);
  // Object information; a failure raises what the service answered (404: no such blob).
  std::unique_ptr<TElWinAzureDataStorageObject> ObjectInfo(const std::string& container, const std::string& blob);
  void DeleteObject(const std::string& container, const std::string& blob);
  // Uploads `source` from its position to its end.
  void WriteObject(const std::string& container, const std::string& blob, Stream& source);
  void WriteObject(const std::string& container, const std::string& blob, Stream& source,
                   const std::vector<std::string>& headers, const std::vector<std::string>& metadata,
                   const std::string& contentType = {}, const std::string& contentEncoding = {},
                   const std::string& contentLanguage = {});
  // Writes exactly the stored content to `target`.
  void ReadObject(const std::string& container, const std::string& blob, Stream& target);
  // The same for the record's container and blob; the record receives what the answer said of the
  // blob (content headers and metadata).
  void ReadObject(TElWinAzureObjectReadParams& params, Stream& target);

  // Server-side copy of a blob over another name of the same container: the destination takes
  // the source's content, properties and metadata at once when the copy completes. Start returns
  // the copy's id; a refusal (129029) means nothing was started. Once started the copy runs on
  // the service whatever happens here. WaitForCopy polls the destination until the copy is done:
  // 129080 when the service failed or aborted it, 129081 after CopyTimeout ms without progress,
  // 129042 when the progress handler cancels the wait or the HTTP client is aborted during it.
  struct CopyState {
    std::string Id;
    std::string Status;  // "pending", "success", "aborted", "failed"
  };
  CopyState StartCopy(const std::string& container, const std::string& sourceBlob, const std::string& destinationBlob);
  void WaitForCopy(const std::string& container, const std::string& destinationBlob, const CopyState& copy);
  // Stops a copy still running on the service (Abort Copy Blob); the destination is left empty.
  void AbortCopy(const std::string& container, const std::string& destinationBlob, const std::string& copyId);

  // Virtual slots of the base.
  bool DSIsFeatureSupported(int feature) override;
  void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata, const TSBDataStorageProgressFunc& progress,
                        DataStorageRecord* params) override;
  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                      std::int64_t offset, std::int64_t length) override;
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override;
  // The first ranged read's own answer decides before any byte is written.
  void DSRawReadUnprotectedObject(Stream& target, DataStorageRecord* params,
                                  const TSBDataStorageProgressFunc& progress) override;
  void DSRawCopyObject(DataStorageRecord* source, DataStorageRecord* destination) override;
  bool DSGetSecMetadata(DataStorageRecord* params, ByteArray& metadata) override;
  void DSSetSecMetadata(DataStorageRecord* params, const ByteArray& metadata) override;
  std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params) override;
  void DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object) override;
  void DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object, DataStorageRecord* params) override;
  void DSList(DataStorageRecord* params, TElDataStorageObjectList& target) override;
  // The reserved raw slot: always 129026 "Unsupported operation".
  [[noreturn]] void DSRawReserved();

  // The address of a resource (scheme and host included when `includeHost`); exposed for the
  // pages' copy-address command and for tests.
  std::string GetResourceURL(bool includeHost, const std::string& container, const std::string& blob,
                             const std::vector<std::string>& query = {}, const std::string& sas = {}) const;

  static void ValidateContainerName(const std::string& name);
  static void ValidateObjectName(const std::string& name);

 private:
  struct Request;
  struct Target;

  int Send(const Request& request);
  TElHTTPSClient& Client() const;
  // The Authorization of one attempt, from the headers it is sent with.
  std::string SignatureOf(const Request& request, const TElHTTPPreparedRequest& prepared) const;
  std::string Scheme() const;
  std::string HostPart() const;
  std::string PathPart(const std::string& container, const std::string& blob) const;
  [[noreturn]] void Fail(int status) const;
  void Expect(int status, std::initializer_list<int> expected) const;

  CopyState StartCopy(const TElWinAzureBaseParams& source, const TElWinAzureBaseParams& destination);
  void WaitForCopy(const TElWinAzureBaseParams& destination, CopyState copy, const TSBDataStorageProgressFunc& progress);

  // DSRawReadBlock; with `refuseProtected` a blob carrying security metadata fails before any of
  // its bytes reach `target`.
  void ReadRange(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                 std::int64_t offset, std::int64_t length, bool refuseProtected);
  // HEAD on the blob into `object`; throws on failure.
  void GetObjectInfo(TElWinAzureDataStorageObject& object, const TElWinAzureBaseParams& params);
  void InternalList(TElWinAzureObjectListParams& params, const std::string& container, TElDataStorageObjectList& target);
  void InternalListContainers(TElWinAzureDataStorageContainerList& target);
  TElWinAzureBaseParams ParamsOf(DataStorageRecord* record) const;

  MemoryStream body_;  // answers read by the client itself
  std::vector<std::uint8_t> uploadBuffer_;  // one block of an upload, reused
  std::vector<std::string> msHeaders_;
};

}  // namespace vandrel
