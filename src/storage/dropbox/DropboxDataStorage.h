#pragma once
// The Dropbox client: remote-procedure requests (a JSON body by POST on the API host) through
// JsonRestCall, and content requests (uploads, upload sessions, downloads, with their argument in
// the "Dropbox-API-Arg" header) on the content host, all through the request pipeline, each signed
// with the bearer token in use at that attempt.
//
// Content: a file is written in one request, or through an upload session that is finished only
// once the service confirmed every byte, so a failed or stopped write never leaves a file of part
// of the content and the file that was there keeps its content. An append repeated after its
// answer was lost meets "incorrect_offset" and goes on from the offset the service names.
// Download answers carry the file's metadata in "Dropbox-API-Result".
//
// Tokens: the access token is short-lived; with a refresh token the client renews it without the
// user, before a request when its known expiry has passed and once per request when the service
// answers 401 "expired_access_token" or "invalid_access_token". Each renewed record goes to the
// TokenSink before the request is repeated. A refresh token the service refuses surfaces as the
// OAuth engine's server error with ErrorName "invalid_grant": the connection needs a new sign-in.
//
// Throttling (429, "too_many_requests", "too_many_write_operations") and 503 are waited out and
// repeated for every request (the service carried nothing out); 500, 502 and 504 are repeated for
// the requests that only read and for those a repeat cannot harm (session appends, whose offset
// the service checks; uploads that overwrite). Other error answers are final: EElDropboxServerError.
//
// Hosts come from [Dropbox] ApiHost, ContentHost and WebHost; the app identity from AppKey and
// AppSecret. One operation at a time; Abort from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/CustomDataStorage.h"
#include "storage/HTTPSClient.h"
#include "storage/JsonRestCall.h"
#include "storage/dropbox/DropboxErrors.h"
#include "storage/dropbox/DropboxObjects.h"
#include "store/ServiceCredentials.h"

namespace vandrel {

// The argument of a content request as the "Dropbox-API-Arg" header carries it: compact JSON with
// every character outside printable ASCII as a \uXXXX escape (surrogate pairs above U+FFFF), so
// the header stays ASCII and the service reads the same text a JSON body would carry.
// EElDropboxDataStorageError 129078 for a text that is not UTF-8.
std::string DropboxApiArg(const nlohmann::json& argument);

struct TElDropboxAccountInfo {
  std::string AccountID;
  int AccountType = 0;  // 1 basic, 2 pro, 3 business, 0 other
  std::string Country;
  bool Disabled = false;
  std::string Email;
  bool EmailVerified = false;
  bool IsPaired = false;
  std::string Locale;
  std::string ProfilePhotoURL;
  std::string ReferralLink;
  std::string TeamMemberID;
  std::string AbbreviatedName, DisplayName, FamiliarName, GivenName, Surname;
  std::string TeamID, TeamName;
  int SharedFolderJoinPolicy = 0;    // 1 from_team_only, 2 from_anyone
  int SharedFolderMemberPolicy = 0;  // 1 team, 2 anyone
  int SharedLinkCreatePolicy = 0;    // 1 default_public, 2 default_team_only, 3 team_only

  void LoadFromJSON(const nlohmann::json& account);
};

class TElDropboxDataStorage : public TElCustomDataStorage {
 public:
  explicit TElDropboxDataStorage(TElHTTPSClient* httpClient = nullptr);
  ~TElDropboxDataStorage() override;

  // Settings.
  TElHTTPSClient* HTTPClient = nullptr;  // not owned
  std::string AccessToken;
  std::string RefreshToken;
  TimePoint AccessTokenExpiration{};  // the epoch: no known expiry
  std::string ClientID;               // empty: [Dropbox] AppKey
  std::string ClientSecret;           // empty: [Dropbox] AppSecret
  bool LiberalMode = false;           // skip listing entries that cannot be read instead of failing
  TokenSink OnTokenRenewed;

  // The tokens as one record, in and out (Service Dropbox).
  void SetCredentials(const ServiceCredentials& credentials);
  ServiceCredentials Credentials() const;

  // Trades the refresh token for a new access token now.
  void RenewAccessToken();

  // Account and space.
  const TElDropboxAccountInfo& GetAccountInfo();
  void RequestSpaceUsage();
  std::int64_t SpaceAllocated = 0;
  std::int64_t SpaceUsed = 0;
  std::int64_t TeamSpaceUsed = 0;

  // Path operations.
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> AcquireObject(const std::string& path);
  void List(const std::string& path, TElDataStorageObjectList& list);
  std::unique_ptr<TElDropboxDataStorageFolder> CreateFolder(const std::string& path);
  void Delete(const std::string& path);
  void PermanentlyDelete(const std::string& path);
  bool ObjectExists(const std::string& path);
  void RefreshObject(TElDropboxDataStorageObject& record);
  void Move(const std::string& path, const std::string& newPath);
  // Moves a file or folder record (not the root) and reloads it from the answer.
  void Move(TElDropboxDataStorageObject& record, const std::string& newPath);

  // Content. Uploads of at least ChunkedUploadThreshold bytes, and of sources that cannot tell
  // their size, go through an upload session in appends of ChunkedUploadChunkSize bytes; smaller
  // ones in one request.
  std::int64_t ChunkedUploadThreshold = 157286400;
  std::int64_t ChunkedUploadChunkSize = 4194304;
  // Writes an empty file at `path` and returns its record.
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> CreateFile(const std::string& path);
  // Writes `source` (from its position to its end) at `path`: overwrite when Overwrite is set,
  // else add (a file that is there is a conflict). Fills `stored` from the answer when given.
  void WriteObject(const std::string& path, Stream& source, TElDropboxDataStorageFile* stored = nullptr);
  // Reads the whole file at `path` (a path, "id:..." or "rev:...") into `target`.
  void ReadObject(const std::string& path, Stream& target, TElDropboxReadParams* read = nullptr);
  // Reads `length` bytes from `offset` (-1: not given; an offset alone reads to the end).
  void ReadBlock(const std::string& path, Stream& target, std::int64_t offset, std::int64_t length,
                 TElDropboxReadParams* read = nullptr);

  // Request routines.
  nlohmann::json UsersGetCurrentAccount();
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> FilesGetMetadata(
      const std::string& identifier, TElDropboxIdentifierKind kind, TElDropboxDataStorageObject* record,
      bool includeMediaInfo, bool includeDeleted, bool includeExplicitSharedMembers);
  std::unique_ptr<TElDropboxDataStorageFolder> FilesCreateFolder(const std::string& path, bool autoRename);
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> FilesDelete(const std::string& path);
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> FilesPermanentlyDelete(const std::string& path);
  std::unique_ptr<TElDropboxDataStorageFileSystemObject> FilesMove(const std::string& from, const std::string& to,
                                                                   bool allowSharedFolder, bool autoRename,
                                                                   TElDropboxDataStorageObject* record = nullptr);

  // Storage operations.
  void DSList(DataStorageRecord* params, TElDataStorageObjectList& target) override;
  std::unique_ptr<TElCustomDataStorageObject> DSAcquireObject(DataStorageRecord* params) override;
  void DSRawWriteObject(Stream& source, const ByteArray& securityMetadata, const TSBDataStorageProgressFunc& progress,
                        DataStorageRecord* params) override;
  void DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress, DataStorageRecord* params,
                      std::int64_t offset, std::int64_t length) override;
  void DSRawReadObject(Stream& target, DataStorageRecord* params, const TSBDataStorageProgressFunc& progress) override;
  bool DSGetSecMetadata(DataStorageRecord* params, ByteArray& metadata) override;
  void DSSetSecMetadata(DataStorageRecord* params, const ByteArray& metadata) override;

  // Stops the request in progress or its wait for a repeat; any thread.
  void Abort();

 protected:
  bool GetEmbeddedMetadataMode() const override { return true; }
  void SetEmbeddedMetadataModeImpl(bool) override {}

 private:
  // The error answer the pipeline decoded last, for the exception raised after it.
  struct AnswerError {
    int Status = 0;
    std::string Reason;
    std::optional<nlohmann::json> Json;  // none: the body was not JSON
    std::string Text;
  };

  class UploadSession;

  JsonRestCall& Api();
  // The pipeline of content requests on the content host, signed and classified as Api()'s.
  RequestPipeline& Content();
  // POSTs a remote-procedure request to the API host; `argument` none sends an empty body. The
  // parsed answer (null when empty); an error answer raises EElDropboxServerError.
  nlohmann::json CallApi(const std::string& path, const std::optional<nlohmann::json>& argument, bool onlyReads);
  // As CallApi for an answer that must be a JSON object (129060 otherwise).
  nlohmann::json PerformPost(const std::string& path, const std::optional<nlohmann::json>& argument,
                             bool onlyReads);
  // POSTs a content request with `argument` in "Dropbox-API-Arg": `body` (bodyLength bytes from
  // its position) sent as `contentType`, a successful answer's body into `output` when given. An
  // error answer raises EElDropboxServerError.
  PipelineAnswer ContentCall(const std::string& path, const nlohmann::json& argument, Stream* body,
                             std::int64_t bodyLength, const std::string& contentType, Stream* output,
                             bool idempotent, std::vector<std::string> headers = {});
  // The error answer of `status` as EElDropboxServerError, from what DecodeError read of it.
  [[noreturn]] void RaiseAnswerError(int status);
  // The metadata of an upload's answer, loaded into `result` when given.
  void LoadUploaded(const nlohmann::json& metadata, TElDropboxDataStorageFile* result) const;
  ServiceError DecodeError(const PipelineAnswer& answer);
  FailureAction Classify(const PipelineAnswer& answer, const ServiceError& error) const;
  bool TokenDue() const;
  void LoadRecord(TElDropboxDataStorageObject& record, const nlohmann::json& metadata) const;

  std::unique_ptr<JsonRestCall> api_;
  TElHTTPSClient* apiClient_ = nullptr;  // the client api_ was made for
  std::unique_ptr<RequestPipeline> content_;
  TElHTTPSClient* contentClient_ = nullptr;  // the client content_ was made for
  std::string contentAddress_;
  std::unique_ptr<TElDropboxAccountInfo> account_;
  AnswerError lastError_;
};

}  // namespace vandrel
