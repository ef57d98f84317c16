#pragma once
// The Google Drive client: version 3 of the Drive interface through JsonRestCall and the request
// pipeline, each attempt signed with the bearer token in use at that moment.
//
// Tokens: the stored value is the refresh token. The access token is obtained from it before the
// first request, renewed before a request when its expiry is near and once per request when the
// service answers 401. Each renewed record goes to the TokenSink before the request is repeated. A
// refresh token the accounts host refuses surfaces as the OAuth engine's server error with
// ErrorName "invalid_grant": the connection needs a new sign-in.
//
// Retries: 429, 5xx and 403 "rateLimitExceeded" / "userRateLimitExceeded" are waited out and
// repeated for requests that are safe to send twice; a change that is not (a new folder) is
// repeated only after 401, 429 and the rate limits, which the service refuses before doing
// anything. Other error answers are final: EElGoogleDriveServerError.
//
// Content goes through resumable upload sessions on the chunked-upload driver: one request below
// ChunkedUploadThreshold, chunks of ChunkedUploadChunkSize (a multiple of 256 KiB) above it. A
// chunk cut off with its connection or answered with a 5xx asks the session what it holds and
// goes on from there. A file's content changes only when its session completes, so a failed or
// stopped upload leaves the old content (or no file) as it was; the driver cancels the session.
//
// Hosts come from [GoogleDrive] ApiHost (uploads too) and AccountsHost; the client identity from
// ClientId and ClientSecret. One operation at a time; Abort from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorage.h"
#include "storage/HTTPSClient.h"
#include "storage/JsonRestCall.h"
#include "storage/gdrive/GoogleDriveErrors.h"
#include "storage/gdrive/GoogleDriveObjects.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

// `text` as a string of a query expression: in single quotes, with "\" and "'" escaped, so a name
// such as "it's" is found and no name can change the expression around it.
std::string GoogleDriveQueryString(const std::string& text);
// The query of the items in folder `folderId` that are not in the trash; `name` (when given)
// narrows it to that name, `foldersOnly` to folders.
std::string GoogleDriveChildrenQuery(const std::string& folderId, const std::optional<std::string>& name = std::nullopt,
                                     bool foldersOnly = false);

class TElGoogleDriveDataStorage : public TElCustomDataStorage {
 public:
  static constexpr std::int64_t kChunkUnit = 262144;

  explicit TElGoogleDriveDataStorage(TElHTTPSClient* httpClient = nullptr);
  ~TElGoogleDriveDataStorage() override;

  // Settings.
  TElHTTPSClient* HTTPClient = nullptr;  // not owned
  std::string ClientID;                  // empty: [GoogleDrive] ClientId
  std::string ClientSecret;              // empty: [GoogleDrive] ClientSecret
  std::string RefreshToken;
  std::string AccessToken;
  TimePoint AccessTokenExpiration{};  // the epoch: no known expiry
  bool UseTeamDrives = false;
  bool UpdateViewedDateOnWrite = true;
  int ListPageSize = 1000;  // the page size asked for when a listing takes every page; 0: the service's
  TokenSink OnTokenRenewed;

  std::int64_t ChunkedUploadChunkSize() const { return chunkSize_; }
  // 129030 for a size that is not a positive multiple of 262144.
  void SetChunkedUploadChunkSize(std::int64_t value);
  std::int64_t ChunkedUploadThreshold() const { return threshold_; }
  // 129030 below 262144 or below the chunk size.
  void SetChunkedUploadThreshold(std::int64_t value);

  // The refresh token in, the renewed record out (Service GoogleDrive).
  void SetCredentials(const ServiceCredentials& credentials);
  ServiceCredentials Credentials() const;
  // Trades the refresh token for a new access token now.
  void RenewAccessToken();

  std::unique_ptr<TElGoogleDriveAccountInfo> GetAccountInfo();
  // The item of `id`; empty: the root ("My Drive").
  std::unique_ptr<TElGoogleDriveDataStorageObject> AcquireObject(const std::string& id = {});
  // A listing handed over page by page as the pages arrive (each list is cleared after the call).
  // PageSize 0 follows every page, an empty one that still carries a token included.
  void ListPages(TElGoogleDriveListParams& params, const std::function<void(TElDataStorageObjectList& page)>& onPage);
  void ListObjects(const std::string& folderId, TElDataStorageObjectList& list);
  void ListFolders(const std::string& folderId, TElDataStorageObjectList& list);
  std::unique_ptr<TElGoogleDriveFolder> CreateFolder(const std::string& parentId, const std::string& name,
                                                     const std::string& description = {});
  // Renaming to the same name sends nothing.
  void Rename(TElGoogleDriveDataStorageObject& record, const std::string& newName);
  // Into `targetFolderId` ("root" when empty), out of every current parent.
  void Move(TElGoogleDriveDataStorageObject& record, const std::string& targetFolderId);
  // For good, not into the trash.
  void Delete(TElGoogleDriveDataStorageObject& record);

  // A new file record with an open upload session and no id yet.
  std::unique_ptr<TElGoogleDriveFile> CreateFile(const std::string& parentId, const std::string& name);
  // Writes `source` from its position to its end as the record's content: a record without a
  // session gets an overwrite session; one whose session has content goes on from what the
  // service holds. Nothing to send leaves the session open.
  void Write(TElGoogleDriveFile& record, Stream& source, const TSBDataStorageProgressFunc& progress = {});
  // Completes an open session without content (a file of 0 bytes); nothing when there is none.
  void FinishEmptySession(TElGoogleDriveFile& record);
  // The content, or the bytes from `offset` (`length` <= 0: to the end), into `target`.
  void ReadObject(TElGoogleDriveDataStorageObject& record, Stream& target, std::int64_t offset = -1,
                  std::int64_t length = -1, const TSBDataStorageProgressFunc& progress = {});
  // The content length the last read's answer named; -1 when it named none.
  std::int64_t LastReadLength() const { return lastReadLength_; }

  // Storage operations.
  bool DSIsFeatureSupported(int feature) override;
  void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata, const TSBDataStorageProgressFunc& progress,
                        DataStorageRecord* params) override;
  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                      std::int64_t offset, std::int64_t length) override;
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override;
  std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params) override;
  void DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object) override;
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
  class ResumableSession;

  JsonRestCall& Api();
  void EnsureToken();
  // The parsed answer of a metadata request (null when empty and `emptyAllowed`); an error answer
  // raises the service's error.
  nlohmann::json Call(const JsonRequest& request, bool emptyAllowed = false);
  // The client's error for what JsonRestCall raised.
  [[noreturn]] void RaiseCallError(const EJsonServiceError& error);
  // A request whose answer's headers matter, to the API host's `path` or an absolute address.
  PipelineAnswer Send(const std::string& method, const std::string& address, std::vector<std::string> headers,
                      const std::optional<nlohmann::json>& body, bool idempotent, Stream* payload = nullptr,
                      std::int64_t payloadLength = -1);
  // Opens the session of a new file / of new content for an existing one; the session address.
  std::string FileInsert(const TElGoogleDriveCreateParams& params);
  std::string FileUpdate(const std::string& id);
  std::string ApiAddress(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query);
  ServiceError DecodeError(const PipelineAnswer& answer);
  FailureAction Classify(const PipelineAnswer& answer, const ServiceError& error) const;
  [[noreturn]] void RaiseInterrupted() const;

  std::unique_ptr<JsonRestCall> api_;
  TElHTTPSClient* apiClient_ = nullptr;  // the client api_ was made for
  std::int64_t chunkSize_ = 4194304;
  std::int64_t threshold_ = 157286400;
  std::int64_t lastReadLength_ = -1;
  // The error answer the pipeline decoded last, for the exception raised after it.
  int lastErrorStatus_ = 0;
  std::string lastErrorBody_;
};

}  // namespace vandrel
