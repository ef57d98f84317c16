#pragma once
// The OneDrive client: Graph drive requests (JSON over REST on the request pipeline) signed with
// the bearer token in use at each attempt, and the content transfers on the addresses the service
// hands out for them.
//
// Tokens: the access token is short-lived and renewed from the refresh token before a request
// when its expiry has come, and once per request when the service answers 401. The identity host
// rotates refresh tokens: every renewal hands the whole record (the new refresh token included) to
// the TokenSink before the request goes on, as the old refresh token stops working once the new
// one has been used. A refused refresh token surfaces as the OAuth engine's server error with
// ErrorName "invalid_grant". Token requests carry the client identity in the form body, never as
// Basic credentials (a desktop program is a public client).
//
// Throttling (429, 503 with Retry-After, "activityLimitReached") is waited out and repeated for
// every request; 500, 502 and 504 only for the requests that change nothing.
//
// The pre-authenticated addresses (an upload session's "uploadUrl", a file's
// "@microsoft.graph.downloadUrl") live on other hosts and never receive the bearer token; a next
// page ("@odata.nextLink") is followed only on the Graph host, so the token goes nowhere else.
//
// Addresses are the Graph host's ([OneDrive] GraphHost) followed by the paths built here; the
// token endpoint is on [OneDrive] LoginHost; the client identity is [OneDrive] ClientId and
// ClientSecret. One operation at a time; Abort from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorage.h"
#include "storage/HTTPSClient.h"
#include "storage/JsonRestCall.h"
#include "storage/onedrive/OneDriveErrors.h"
#include "storage/onedrive/OneDriveObjects.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

class TElOAuth2Client;

class TElOneDriveDataStorage : public TElCustomDataStorage {
 public:
  // Fragments of an upload session are whole multiples of this, at most kMaxChunkSize.
  static constexpr std::int64_t kChunkUnit = 327680;
  static constexpr std::int64_t kMaxChunkSize = 192 * kChunkUnit;
  static constexpr std::int64_t kMaxThreshold = 4194304;

  explicit TElOneDriveDataStorage(TElHTTPSClient* httpClient = nullptr);
  ~TElOneDriveDataStorage() override;

  // Settings.
  TElHTTPSClient* HTTPClient = nullptr;  // not owned
  std::string ClientID;                  // empty: [OneDrive] ClientId
  std::string ClientSecret;              // empty: [OneDrive] ClientSecret (may stay empty)
  std::string RefreshToken;
  std::string RedirectURL;  // empty: "urn:ietf:wg:oauth:2.0:oob"
  bool ReadOnly = false;
  TSBOneDriveDrivesUsage UseUserDrives = TSBOneDriveDrivesUsage::oduDefault;
  TSBOneDriveDrivesUsage UseCompanyDrives = TSBOneDriveDrivesUsage::oduNone;
  TSBOneDriveDrivesUsage UseGroupsDrives = TSBOneDriveDrivesUsage::oduNone;
  TokenSink OnTokenRenewed;

  // Bytes per fragment of an upload session: negative ignored, above kMaxChunkSize capped,
  // otherwise rounded down to a multiple of kChunkUnit (at least one).
  std::int64_t ChunkedUploadChunkSize() const { return chunkSize_; }
  void SetChunkedUploadChunkSize(std::int64_t value);
  // Content above this many bytes goes through an upload session: negative ignored, above
  // kMaxThreshold capped.
  std::int64_t ChunkedUploadThreshold() const { return threshold_; }
  void SetChunkedUploadThreshold(std::int64_t value);

  // Session.
  std::string AccessToken;
  TimePoint AccessTokenExpiration{};  // the epoch: none known
  // The tokens as one record, in and out (Service OneDrive).
  void SetCredentials(const ServiceCredentials& credentials);
  ServiceCredentials Credentials() const;

  // `url` empty: an access token was obtained from RefreshToken (or was held) and the drives are
  // loaded; otherwise the address the user must open, whose code goes to CompleteAuthorization.
  // A stored refresh token the service refuses ("invalid_grant") is cleared on the way.
  void StartAuthorization(std::string& url);
  void CompleteAuthorization(const std::string& code);
  // Drops the session: tokens, drives, a pending authorisation.
  void Close();
  // Trades the refresh token for a new access token now; the record goes to OnTokenRenewed.
  void RenewAccessToken();
  // Renews the token when due and loads the drives when none are known yet.
  void Open();
  // Loads the drive list again (after renewing the token when due).
  void LoadDrives();

  std::size_t DriveCount() const { return drives_.size(); }
  TElOneDriveDrive& Drives(std::size_t index);
  // The drive an operation uses when it names none; null when there is none.
  TElOneDriveDrive* CurrentDrive();

  // Address building: the path after the Graph host (see DriveItemComposeUrl's rules).
  static std::string DriveComposeUrl(const std::string& driveId, const std::string& path);
  // `item` empty or "/": the root; beginning with "/": a path below the root (each segment
  // percent-encoded); anything else an item id. `extra` ("/children", "/content", ...) is encoded
  // whole after an id or a path.
  static std::string DriveItemComposeUrl(const std::string& driveId, const std::string& item,
                                         const std::string& extra = {});

  // Items. Folder operations use the record's DriveId and id; none means the current drive's root.
  std::unique_ptr<TElOneDriveFolder> AcquireObject();
  std::unique_ptr<TElOneDriveDataStorageObject> AcquireItem(const std::string& id);
  void ListAll(const TElOneDriveFolder* folder, TElDataStorageObjectList& list);
  void ListFolders(const TElOneDriveFolder* folder, TElDataStorageObjectList& list);
  // Lists page by page: `onPage` receives each page's records as it arrives.
  void ListPages(const TElOneDriveListParams& params, const std::function<void(TElDataStorageObjectList& page)>& onPage);
  std::unique_ptr<TElOneDriveFolder> CreateFolder(const TElOneDriveFolder& parent, const std::string& name,
                                                  const std::string& description = {});
  std::unique_ptr<TElOneDriveFile> CreateFile(const TElOneDriveFolder& parent, const std::string& name);
  void Rename(TElOneDriveDataStorageObject& record, const std::string& newName);
  void Move(TElOneDriveDataStorageObject& record, const TElOneDriveFolder& target);

  // Request routines on an item reference (an id or a path, as DriveItemComposeUrl takes it).
  std::unique_ptr<TElOneDriveDataStorageObject> DriveItemGet(const std::string& driveId, const std::string& item);
  std::unique_ptr<TElOneDriveFolder> DriveItemCreate(const std::string& driveId, const std::string& parent,
                                                     const std::string& description, const std::string& name);
  // `record`, when given, is loaded from the answer (updated by a rename, fresh after a move).
  void DriveItemUpdate(const std::string& driveId, const std::string& item, const std::string& newName,
                       TElOneDriveDataStorageObject* record = nullptr);
  void DriveItemMove(const std::string& driveId, const std::string& item, const std::string& newName,
                     const std::string& targetId, const std::string& targetDriveId,
                     TElOneDriveDataStorageObject* record = nullptr);
  void DriveItemDelete(const std::string& driveId, const std::string& item);

  // Content. A write replaces the file's content only once all of it has arrived: a single PUT up
  // to the threshold, an upload session above it (committed by its last fragment); a failed or
  // stopped session is deleted on the service.
  void Write(TElOneDriveFile& record, Stream& source, const TSBDataStorageProgressFunc& progress = {});
  // Writes `source` (from its position) as the content of the file `item` names (a path below
  // the root, "/a/b.txt"), made or replaced; returns its record.
  std::unique_ptr<TElOneDriveFile> Upload(const std::string& driveId, const std::string& item, Stream& source,
                                          const TSBDataStorageProgressFunc& progress = {});
  void ReadObject(TElOneDriveFile& record, Stream& target);
  // Reads `length` bytes from `offset` (both -1: the whole content) from the record's download
  // address; returns the bytes written.
  std::int64_t ReadBlock(TElOneDriveFile& record, Stream& target, std::int64_t offset, std::int64_t length,
                         const TSBDataStorageProgressFunc& progress = {});
  // The content length the last read's answer stated; -1 when it named none.
  std::int64_t LastReadLength() const { return lastReadLength_; }

  // Storage operations.
  bool DSIsFeatureSupported(int feature) override;
  void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata, const TSBDataStorageProgressFunc& progress,
                        DataStorageRecord* params) override;
  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                      std::int64_t offset, std::int64_t length) override;
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override;
  void DSRawCopyObject(DataStorageRecord* source, DataStorageRecord* destination) override;
  std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params) override;
  void DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object, DataStorageRecord* params) override;
  void DSList(DataStorageRecord* params, TElDataStorageObjectList& target) override;
  bool DSGetSecMetadata(DataStorageRecord* params, ByteArray& metadata) override;
  void DSSetSecMetadata(DataStorageRecord* params, const ByteArray& metadata) override;

  // Stops the request in progress or its wait for a repeat; any thread.
  void Abort();

 protected:
  bool GetEmbeddedMetadataMode() const override { return true; }
  void SetEmbeddedMetadataModeImpl(bool) override {}

 private:
  class UploadSession;
  struct UploadAddresses;

  JsonRestCall& Api();
  RequestPipeline& HandedOut();
  // A Graph request; the parsed answer (null when empty and `emptyAllowed`). Error answers raise
  // EElOneDriveServerError with the code of the method (GET 129069, DELETE 129038, others 129072).
  nlohmann::json Perform(const std::string& method, const std::string& path,
                         const std::optional<nlohmann::json>& body = std::nullopt, bool emptyAllowed = false);
  [[noreturn]] void RaiseFrom(const std::string& method, const EJsonServiceError& error);
  ServiceError DecodeError(const PipelineAnswer& answer);
  bool TokenDue() const;
  void RenewWhenDue();
  // The drive an operation addresses: `driveId`, or the current drive's when it names none.
  std::string DriveOf(const std::string& driveId) const;
  // The address of a handed-out page or transfer: refused unless it is https (http only while
  // the Graph host itself is a local server).
  void CheckHandedOutAddress(const std::string& address) const;

  bool LoadOwnerDrives(const std::string& owner, TSBOneDriveDrivesUsage usage, std::string& defaultId,
                       std::vector<std::unique_ptr<TElOneDriveDrive>>& list, bool skipPersonal);
  void TakeTokens(TElOAuth2Client& engine);

  void WriteContent(TElOneDriveFile& record, const UploadAddresses& upload, Stream& source,
                    const TSBDataStorageProgressFunc& progress);
  void FullUpload(TElOneDriveFile& record, const std::string& address, Stream& source, std::int64_t size,
                  const TSBDataStorageProgressFunc& progress);
  std::string CreateUploadSession(const std::string& address);
  // Where the service stands with the record's session: the offset it expects next; a session it
  // no longer knows is dropped (0).
  std::int64_t ResumeUpload(TElOneDriveFile& record);
  // The smallest start of the session's "nextExpectedRanges"; none when it names none usable.
  std::optional<std::int64_t> QueryUploadSession(const std::string& sessionUrl);
  void CancelUpload(TElOneDriveFile& record);

  std::int64_t chunkSize_ = 10 * kChunkUnit;
  std::int64_t threshold_ = kMaxThreshold;

  std::unique_ptr<JsonRestCall> api_;
  std::unique_ptr<RequestPipeline> handedOut_;
  TElHTTPSClient* apiClient_ = nullptr;  // the client api_ and handedOut_ were made for
  std::unique_ptr<TElOAuth2Client> pending_;
  std::vector<std::unique_ptr<TElOneDriveDrive>> drives_;
  TElOneDriveDrive* current_ = nullptr;
  bool drivesLoaded_ = false;
  std::optional<nlohmann::json> lastErrorDocument_;
  std::string lastErrorReason_;
  std::int64_t lastReadLength_ = -1;
};

}  // namespace vandrel
