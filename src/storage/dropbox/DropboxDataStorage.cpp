/*
 * Implements a Dropbox-backed data storage. Metadata calls are JSON POSTs through a JsonRestCall
 * built lazily by Api(). Uploads and downloads go through a separate RequestPipeline from
 * Content(), which carries the call's argument as JSON in the Dropbox-API-Arg header. Both paths
 * share bearer-token signing and RenewAccessToken. Both also share DecodeError, which records each
 * failed answer in lastError_; RaiseAnswerError and the upload session's offset recovery read that
 * record afterwards. Before every call the token is renewed if due. Writes smaller than
 * ChunkedUploadThreshold go in one upload request; larger writes, or writes from streams of
 * unknown size, go through UploadSession and RunChunkedUpload. LiberalMode lets malformed metadata
 * in answers be skipped instead of raised.
 */
#include "storage/dropbox/DropboxDataStorage.h"

#include <algorithm>
#include <utility>

#include "storage/BearerTokens.h"
#include "storage/ChunkedUpload.h"
#include "storage/StorageLog.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// This is the configuration section read for ApiHost, ContentHost, AppKey and AppSecret.
constexpr const char* kSection = "Dropbox";
// A token this close to its expiry is renewed before it is sent.

[[noreturn]] void Raise(const char* message, int code) { throw EElDropboxDataStorageError(message, code); }

// Returns "" when the key is missing or holds a non-string value. BoolAt and IntAt below follow
// the same rule and fall back to false and 0.
std::string StringAt(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool BoolAt(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t IntAt(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// Returns the 1-based position of the object's ".tag" in `tags`, or 0 when the object is missing
// or the tag is unknown. Example: {"account_type": {".tag": "pro"}} with
// {"basic","pro","business"} gives 2.
int TagIndex(const nlohmann::json& object, const char* name, std::initializer_list<const char*> tags) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_object()) return 0;
  const std::string tag = StringAt(*found, ".tag");
  int index = 1;
  for (const char* each : tags) {
    if (tag == each) return index;
    ++index;
  }
  return 0;
}

// The metadata of a v2 answer ({"metadata": {...}}).
const nlohmann::json& MetadataOf(const nlohmann::json& answer) {
  const auto found = answer.find("metadata");
  // If "metadata" is missing or is not an object, InvalidJson is raised, so callers never receive
  // a reference into a missing key.
  if (found == answer.end() || !found->is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  return *found;
}

// An empty path is accepted because it names the root; any other path must start with '/'. For
// example, "docs/a" raises InvalidObjectIdentifier.
void CheckPathIdentifier(const std::string& path) {
  if (!path.empty() && path.front() != '/')
    Raise(DropboxMessages::InvalidObjectIdentifier, DropboxErrorCodes::InvalidObjectIdentifier);
}

// The service names its root "" in requests.
std::string RequestPath(const std::string& path) { return path == "/" ? std::string() : path; }

// A refused token, throttling and 503 mean the service carried nothing out.
bool NothingCarriedOut(const PipelineAnswer& answer) {
  // These statuses mark the answer as safe to repeat even for calls that are not idempotent.
  return answer.Status == 401 || answer.Status == 429 || answer.Status == 503;
}

// The "path" a request names for an identifier of `kind`.
std::string IdentifierPath(const std::string& identifier, TElDropboxIdentifierKind kind) {
  switch (kind) {
    case TElDropboxIdentifierKind::Path:
      CheckPathIdentifier(identifier);
      return identifier;
    case TElDropboxIdentifierKind::Id:
      return identifier;
    case TElDropboxIdentifierKind::Revision:
      // The "rev:" prefix is added only once: "abc" becomes "rev:abc", and "rev:abc" stays as it
      // is.
      return identifier.rfind("rev:", 0) == 0 ? identifier : "rev:" + identifier;
  }
  // Reached only for a kind value outside the three enumerators.
  Raise(DataStorageMessages::UnsupportedOperation, DropboxErrorCodes::UnsupportedKind);
}

}  // namespace

std::string DropboxApiArg(const nlohmann::json& argument) {
  try {
    return argument.dump(-1, ' ', /*ensure_ascii=*/true);
  } catch (const nlohmann::json::type_error& error) {
    throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidObjectIdentifier, error.what()),
                                     DropboxErrorCodes::InvalidObjectIdentifier);
  }
}

// The reset first means that any key missing from the answer leaves its field at the default, not
// at a value from an earlier load. TagIndex fields are 0 for an absent or unknown tag.
void TElDropboxAccountInfo::LoadFromJSON(const nlohmann::json& account) {
  *this = {};
  AccountID = StringAt(account, "account_id");
  AccountType = TagIndex(account, "account_type", {"basic", "pro", "business"});
  Country = StringAt(account, "country");
  Disabled = BoolAt(account, "disabled");
  Email = StringAt(account, "email");
  EmailVerified = BoolAt(account, "email_verified");
  IsPaired = BoolAt(account, "is_paired");
  Locale = StringAt(account, "locale");
  ProfilePhotoURL = StringAt(account, "profile_photo_url");
  ReferralLink = StringAt(account, "referral_link");
  TeamMemberID = StringAt(account, "team_member_id");
  if (const auto name = account.find("name"); name != account.end() && name->is_object()) {
    AbbreviatedName = StringAt(*name, "abbreviated_name");
    DisplayName = StringAt(*name, "display_name");
    FamiliarName = StringAt(*name, "familiar_name");
    GivenName = StringAt(*name, "given_name");
    Surname = StringAt(*name, "surname");
  }
  if (const auto team = account.find("team"); team != account.end() && team->is_object()) {
    TeamID = StringAt(*team, "id");
    TeamName = StringAt(*team, "name");
    if (const auto policies = team->find("sharing_policies"); policies != team->end() && policies->is_object()) {
      SharedFolderJoinPolicy = TagIndex(*policies, "shared_folder_join_policy", {"from_team_only", "from_anyone"});
      SharedFolderMemberPolicy = TagIndex(*policies, "shared_folder_member_policy", {"team", "anyone"});
      SharedLinkCreatePolicy =
          TagIndex(*policies, "shared_link_create_policy", {"default_public", "default_team_only", "team_only"});
    }
  }
}

TElDropboxDataStorage::TElDropboxDataStorage(TElHTTPSClient* httpClient)
    : HTTPClient(httpClient) {
  // New storages overwrite existing files by default. WriteObject and DSRawWriteObject turn this
  // flag into the write mode.
  Overwrite = true;
}

TElDropboxDataStorage::~TElDropboxDataStorage() = default;

void TElDropboxDataStorage::SetCredentials(const ServiceCredentials& credentials) {
  BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Load(credentials);
}

ServiceCredentials TElDropboxDataStorage::Credentials() const {
  return BearerTokenRecord(TServiceCode::Dropbox, AccessToken, RefreshToken, AccessTokenExpiration);
}

JsonRestCall& TElDropboxDataStorage::Api() {
  if (!HTTPClient) Raise(DropboxMessages::NoTransport, DropboxErrorCodes::HTTPClientNotFound);
  // The call object is rebuilt when HTTPClient is replaced, because it is bound to the client it
  // was created with. Its hooks capture `this`, so they live only as long as this storage, which
  // owns api_.
  if (!api_ || apiClient_ != HTTPClient) {
    JsonServiceHooks hooks;
    hooks.DecodeError = [this](const PipelineAnswer& answer) { return DecodeError(answer); };
    hooks.Classify = [this](const PipelineAnswer& answer, const ServiceError& error) {
      return Classify(answer, error);
    };
    // Only the status decides repeats here: 401, 429 and 503 mean no work was done.
    hooks.SafeToRepeat = [](const PipelineAnswer& answer, const ServiceError&) { return NothingCarriedOut(answer); };
    api_ = std::make_unique<JsonRestCall>(*HTTPClient, JsonRestCall::BaseAddressSetting(kSection, "ApiHost"),
                                          std::move(hooks));
    apiClient_ = HTTPClient;
    RequestPipeline& pipeline = api_->Pipeline();
    pipeline.Sign = RequestPipeline::BearerSigner([this] { return AccessToken; });
    // The pipeline calls this when Classify asks for RefreshCredentials. The next attempt is then
    // signed through the BearerSigner lambda, which reads the renewed AccessToken.
    pipeline.RefreshCredentials = [this] { RenewAccessToken(); };
  }
  return *api_;
}

ServiceError TElDropboxDataStorage::DecodeError(const PipelineAnswer& answer) {
  // lastError_ is overwritten on every failed answer. Later readers therefore see only the most
  // recent failure.
  lastError_ = {answer.Status, answer.Reason, std::nullopt, {}};
  const std::string type = LowerCase(TrimWhitespace(answer.Header("Content-Type")));
  // Parameters are cut from the media type, so "application/json; charset=utf-8" becomes
  // "application/json".
  const std::string bare(TrimWhitespace(std::string_view(type).substr(0, type.find(';'))));
  nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
  // A JSON body counts as structured when the media type is JSON or absent. A text body is kept
  // when the media type is text/plain or absent. Anything else leaves the error without a message.
  if (!answer.Body.empty() && !json.is_discarded() && (bare.empty() || bare == "application/json")) {
    lastError_.Json = json;
    return {DropboxErrorTag(json), StringAt(json.is_object() ? json : nlohmann::json::object(), "error_summary")};
  }
  if (bare.empty() || bare == "text/plain") lastError_.Text = answer.Body;
  return {{}, lastError_.Text};
}

FailureAction TElDropboxDataStorage::Classify(const PipelineAnswer& answer, const ServiceError& error) const {
  // A refresh is asked for only when a refresh token exists. Without one, an expired token falls
  // through to Final.
  if (answer.Status == 401 && (error.Code == "expired_access_token" || error.Code == "invalid_access_token") &&
      !RefreshToken.empty())
    return FailureAction::RefreshCredentials;
  // Throttling and every 5xx status are retried. Write throttling is also matched in the summary
  // text, for answers whose code is not one of those names.
  if (answer.Status == 429 || answer.Status >= 500) return FailureAction::Retry;
  if (error.Code == "too_many_requests" || error.Code == "too_many_write_operations" ||
      error.Message.find("too_many_write_operations") != std::string::npos)
    return FailureAction::Retry;
  return FailureAction::Final;
}

bool TElDropboxDataStorage::TokenDue() const {
  return BearerTokenDue(AccessToken, RefreshToken, AccessTokenExpiration, std::chrono::system_clock::now());
}

void TElDropboxDataStorage::RenewAccessToken() {
  // Building the call object first makes sure the token endpoint uses the same base address and
  // pipeline as the API.
  JsonRestCall& api = Api();
  // A refused refresh token raises the engine's server error ("invalid_grant") from here.
  if (!BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Renew(
          api.BaseAddress() + "/oauth2/token", ClientID.empty() ? BuildConfig::Value(kSection, "AppKey") : ClientID,
          ClientSecret.empty() ? BuildConfig::Value(kSection, "AppSecret") : ClientSecret, api.Pipeline(),
          TServiceCode::Dropbox, OnTokenRenewed))
    Raise(DropboxMessages::AuthorizationFailed, DropboxErrorCodes::AuthorizationFailed);
}

nlohmann::json TElDropboxDataStorage::CallApi(const std::string& path, const std::optional<nlohmann::json>& argument,
                                              bool onlyReads) {
  JsonRestCall& api = Api();
  // A token close to expiry is renewed before sending, which spares a 401 round trip.
  if (TokenDue()) RenewAccessToken();
  JsonRequest request;
  request.Method = "POST";
  request.Path = path;
  request.Body = argument;
  // Only read-only calls are marked idempotent, so the pipeline may repeat them after a lost
  // answer.
  request.Idempotent = onlyReads;
  try {
    return api.Call(request);
  } catch (const EJsonServiceError& error) {
    if (error.ErrorCode() == JsonRestErrorCodes::InvalidJson)
      throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                       DropboxErrorCodes::InvalidJson);
    // This always throws, so control never reaches the end of the function.
    RaiseAnswerError(error.Status());
  }
}

void TElDropboxDataStorage::RaiseAnswerError(int status) {
  // When the recorded status differs from the failing one, for example because no answer was
  // decoded for it, the record is reset to the bare status. This keeps details from an earlier
  // failure from being reported.
  if (lastError_.Status != status) lastError_ = {status, {}, std::nullopt, {}};
  if (lastError_.Json) throw EElDropboxServerError::FromJson(lastError_.Status, lastError_.Reason, *lastError_.Json);
  throw EElDropboxServerError::FromText(lastError_.Status, lastError_.Reason, lastError_.Text);
}

nlohmann::json TElDropboxDataStorage::PerformPost(const std::string& path,
                                                  const std::optional<nlohmann::json>& argument, bool onlyReads) {
  nlohmann::json answer = CallApi(path, argument, onlyReads);
  // An empty answer decodes to null and is reported as a server error with InvalidJson as its
  // status. An answer that is not an object raises a storage error instead.
  if (answer.is_null())
    throw EElDropboxServerError::FromText(DropboxErrorCodes::InvalidJson, DropboxMessages::EmptyResponse, {});
  if (!answer.is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  return answer;
}

void TElDropboxDataStorage::Abort() {
  if (HTTPClient) HTTPClient->Abort();
}

void TElDropboxDataStorage::LoadRecord(TElDropboxDataStorageObject& record, const nlohmann::json& metadata) const {
  // The ".tag" must match the record's own kind, so a folder's metadata cannot be loaded into a
  // file record.
  if (!record.IsTag(StringAt(metadata, ".tag")))
    Raise(DropboxMessages::InvalidObjectKind, DropboxErrorCodes::InvalidObjectKind);
  try {
    record.LoadFromJSON(metadata);
  } catch (const nlohmann::json::exception& error) {
    throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                     DropboxErrorCodes::InvalidJson);
  }
}

// --- Account and space

nlohmann::json TElDropboxDataStorage::UsersGetCurrentAccount() {
  return PerformPost("/2/users/get_current_account", std::nullopt, true);
}

const TElDropboxAccountInfo& TElDropboxDataStorage::GetAccountInfo() {
  // The account is cached only after it has loaded fully. A failed call leaves account_ empty, so
  // the next call tries again.
  if (!account_) {
    auto account = std::make_unique<TElDropboxAccountInfo>();
    account->LoadFromJSON(UsersGetCurrentAccount());
    account_ = std::move(account);
  }
  return *account_;
}

void TElDropboxDataStorage::RequestSpaceUsage() {
  const nlohmann::json answer = PerformPost("/2/users/get_space_usage", std::nullopt, true);
  SpaceUsed = IntAt(answer, "used");
  const auto allocation = answer.find("allocation");
  const nlohmann::json none = nlohmann::json::object();
  // A missing allocation reads as an empty object, so SpaceAllocated and TeamSpaceUsed become 0.
  const nlohmann::json& alloc = allocation != answer.end() && allocation->is_object() ? *allocation : none;
  SpaceAllocated = IntAt(alloc, "allocated");
  TeamSpaceUsed = IntAt(alloc, "used");
}

// --- Requests on paths

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::FilesGetMetadata(
    const std::string& identifier, TElDropboxIdentifierKind kind, TElDropboxDataStorageObject* record,
    bool includeMediaInfo, bool includeDeleted, bool includeExplicitSharedMembers) {
  const std::string path = IdentifierPath(identifier, kind);
  const nlohmann::json answer = PerformPost("/2/files/get_metadata",
                                            nlohmann::json{{"path", path},
                                                           {"include_media_info", includeMediaInfo},
                                                           {"include_deleted", includeDeleted},
                                                           {"include_has_explicit_shared_members",
                                                            includeExplicitSharedMembers}},
                                            true);
  // When a record is given, it is filled in place and nothing is returned. Otherwise a new object
  // is created from the answer.
  if (record) {
    LoadRecord(*record, answer);
    return nullptr;
  }
  return CreateFileSystemObjectFromMetadataJSON(this, answer);
}

std::unique_ptr<TElDropboxDataStorageFolder> TElDropboxDataStorage::FilesCreateFolder(const std::string& path,
                                                                                      bool autoRename) {
  CheckPathIdentifier(path);
  const nlohmann::json answer =
      PerformPost("/2/files/create_folder_v2", nlohmann::json{{"path", path}, {"autorename", autoRename}}, false);
  auto folder = std::make_unique<TElDropboxDataStorageFolder>(this);
  // The folder already exists on the service at this point, so a metadata problem must not turn
  // success into an error.
  try {
    folder->LoadFromJSON(MetadataOf(answer));
  } catch (const std::exception&) {
    // the record keeps what was filled; the folder exists all the same
  }
  return folder;
}

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::FilesDelete(const std::string& path) {
  CheckPathIdentifier(path);
  const nlohmann::json answer = PerformPost("/2/files/delete_v2", nlohmann::json{{"path", path}}, false);
  try {
    return CreateFileSystemObjectFromMetadataJSON(this, MetadataOf(answer));
  } catch (const EElDropboxDataStorageError&) {
    return nullptr;  // deleted all the same
  }
}

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::FilesPermanentlyDelete(
    const std::string& path) {
  CheckPathIdentifier(path);
  // The service answers this one with an empty body.
  CallApi("/2/files/permanently_delete", nlohmann::json{{"path", path}}, false);
  return nullptr;
}

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::FilesMove(
    const std::string& from, const std::string& to, bool allowSharedFolder, bool autoRename,
    TElDropboxDataStorageObject* record) {
  CheckPathIdentifier(from);
  CheckPathIdentifier(to);
  const nlohmann::json answer = PerformPost(
      "/2/files/move_v2",
      nlohmann::json{{"from_path", from}, {"to_path", to}, {"allow_shared_folder", allowSharedFolder},
                     {"autorename", autoRename}},
      false);
  try {
    const nlohmann::json& metadata = MetadataOf(answer);
    if (record) {
      LoadRecord(*record, metadata);
      return nullptr;
    }
    return CreateFileSystemObjectFromMetadataJSON(this, metadata);
  } catch (const EElDropboxDataStorageError&) {
    // The move has already happened. In LiberalMode unreadable metadata is ignored; otherwise the
    // error is raised.
    if (!LiberalMode) throw;
    return nullptr;
  }
}

// --- Public operations

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::AcquireObject(const std::string& path) {
  // The root is built locally without a request, because metadata is not requested for it.
  if (path.empty() || path == "/") return std::make_unique<TElDropboxDataStorageRootFolder>(this);
  return FilesGetMetadata(path, TElDropboxIdentifierKind::Path, nullptr, false, false, false);
}

void TElDropboxDataStorage::List(const std::string& path, TElDataStorageObjectList& list) {
  TElDropboxListParams params;
  params.Identifier = path;
  DSList(&params, list);
}

std::unique_ptr<TElDropboxDataStorageFolder> TElDropboxDataStorage::CreateFolder(const std::string& path) {
  return FilesCreateFolder(path, false);
}

void TElDropboxDataStorage::Delete(const std::string& path) { FilesDelete(path); }

void TElDropboxDataStorage::PermanentlyDelete(const std::string& path) { FilesPermanentlyDelete(path); }

bool TElDropboxDataStorage::ObjectExists(const std::string& path) {
  try {
    return AcquireObject(path) != nullptr;
  } catch (const std::exception&) {
    // Any failure reads as "does not exist", including transport or authorization errors.
    return false;
  }
}

void TElDropboxDataStorage::RefreshObject(TElDropboxDataStorageObject& record) {
  if (auto* file = dynamic_cast<TElDropboxDataStorageFile*>(&record)) {
    // A known revision identifies the exact version; without one, the lower-case path is used.
    if (!file->Rev.empty()) {
      FilesGetMetadata(file->Rev, TElDropboxIdentifierKind::Revision, file, true, true, true);
    } else {
      FilesGetMetadata(file->PathLower, TElDropboxIdentifierKind::Path, file, true, true, true);
    }
    return;
  }
  auto* entry = dynamic_cast<TElDropboxDataStorageFileSystemObject*>(&record);
  // Anything that is not a file-system entry, and the root folder, cannot be refreshed and raises
  // UnsupportedKind.
  if (!entry || dynamic_cast<TElDropboxDataStorageRootFolder*>(&record))
    Raise(DataStorageMessages::UnsupportedOperation, DropboxErrorCodes::UnsupportedKind);
  FilesGetMetadata(entry->PathLower, TElDropboxIdentifierKind::Path, entry, true, true, true);
}

void TElDropboxDataStorage::Move(const std::string& path, const std::string& newPath) {
  FilesMove(path, newPath, false, false);
}

void TElDropboxDataStorage::Move(TElDropboxDataStorageObject& record, const std::string& newPath) {
  auto* entry = dynamic_cast<TElDropboxDataStorageFileSystemObject*>(&record);
  // Only files and non-root folders can be moved. Anything else raises InvalidObjectKind before a
  // request is made.
  const bool movable = dynamic_cast<TElDropboxDataStorageFile*>(&record) ||
                       (dynamic_cast<TElDropboxDataStorageFolder*>(&record) &&
                        !dynamic_cast<TElDropboxDataStorageRootFolder*>(&record));
  if (!entry || !movable)
    Raise(DropboxMessages::InvalidObjectKind, DropboxErrorCodes::InvalidObjectKind);
  FilesMove(entry->PathLower, newPath, false, false, &record);
}

// --- Storage operations

void TElDropboxDataStorage::DSList(DataStorageRecord* params, TElDataStorageObjectList& target) {
  DoOperationStart(TSBDataStorageOperation::dsoList);
  TElDropboxListParams settings;
  // Parameters of any other type fall back to default list settings, so a null params lists the
  // root.
  if (const auto* given = dynamic_cast<const TElDropboxListParams*>(params)) settings = *given;
  CheckPathIdentifier(settings.Identifier);
  // The target is cleared before any request, so a failed listing leaves it holding only what was
  // added before the error.
  target.Clear();

  nlohmann::json page = PerformPost("/2/files/list_folder",
                                    nlohmann::json{{"path", RequestPath(settings.Identifier)},
                                                   {"recursive", settings.Recursive},
                                                   {"include_media_info", settings.IncludeMediaInfo},
                                                   {"include_deleted", settings.IncludeDeleted},
                                                   {"include_has_explicit_shared_members",
                                                    settings.IncludeHasExplicitSharedMembers}},
                                    true);
  std::string previousCursor;
  for (;;) {
    const auto entries = page.find("entries");
    if (entries == page.end() || !entries->is_array()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
    for (const nlohmann::json& entry : *entries) {
      try {
        target.Add(CreateFileSystemObjectFromMetadataJSON(this, entry));
      } catch (const EElDropboxDataStorageError& error) {
        // In LiberalMode an entry that cannot be turned into an object is skipped. Otherwise the
        // whole listing fails.
        if (LiberalMode) continue;
        throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                         DropboxErrorCodes::InvalidJson);
      }
    }
    if (settings.OnPage) settings.OnPage();
    const bool more = BoolAt(page, "has_more");
    // A negative MaxEntries means no limit. The limit is checked only after a whole page, so the
    // list can pass it. Example: MaxEntries 10 with pages of 8 stops after the second page at 16
    // entries.
    const bool full = settings.MaxEntries >= 0 && target.Count() >= std::size_t(settings.MaxEntries);
    if (!more || full) break;
    const std::string cursor = StringAt(page, "cursor");
    // A page that hands out no new cursor would be asked for again and again.
    if (cursor.empty() || cursor == previousCursor) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
    // Remembering the last cursor catches a service that keeps returning the same one.
    previousCursor = cursor;
    page = PerformPost("/2/files/list_folder/continue", nlohmann::json{{"cursor", cursor}}, true);
  }
  DoOperationFinish(TSBDataStorageOperation::dsoList);
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorage::DSAcquireObject(DataStorageRecord* params) {
  // A null params stands for the root folder.
  if (!params) return std::make_unique<TElDropboxDataStorageRootFolder>(this);
  const auto* acquire = dynamic_cast<const TElDropboxBaseParams*>(params);
  if (!acquire) Raise(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  if (acquire->Identifier.empty() ||
      (acquire->Kind == TElDropboxIdentifierKind::Path && acquire->Identifier == "/"))
    return std::make_unique<TElDropboxDataStorageRootFolder>(this);
  // Flags come only from TElDropboxAcquireParams. Other base params request metadata with all
  // three flags off.
  const auto* flags = dynamic_cast<const TElDropboxAcquireParams*>(params);
  return FilesGetMetadata(acquire->Identifier, acquire->Kind, nullptr, flags && flags->IncludeMediaInfo,
                          flags && flags->IncludeDeleted, flags && flags->IncludeHasExplicitSharedMembers);
}

bool TElDropboxDataStorage::DSGetSecMetadata(DataStorageRecord*, ByteArray&) {
  // Security metadata is never stored separately here: both getter and setter always raise.
  Raise("Attempt to access metadata files in embedded metadata mode", DropboxErrorCodes::EmbeddedMetadataMode);
}

void TElDropboxDataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) {
  Raise("Attempt to access metadata files in embedded metadata mode", DropboxErrorCodes::EmbeddedMetadataMode);
}

// --- Content

namespace {

constexpr const char* kOctetStream = "application/octet-stream";

// Reports progress; a cancel becomes the client's interruption error.
void Report(const TSBDataStorageProgressFunc& progress, TSBDataStorageOperation operation, std::int64_t total,
            std::int64_t current) {
  // Without a callback, nothing is reported and no cancel is possible.
  if (!progress) return;
  bool cancel = false;
  progress(operation, total, current, cancel);
  if (cancel) Raise(DataStorageMessages::OperationCancelled, DropboxErrorCodes::Interrupted);
}

// The bytes from the stream's position to its end; -1 when it cannot tell.
std::int64_t BytesLeft(Stream& source) {
  try {
    const std::int64_t size = source.Size();
    // Example: size 100 at position 30 gives 70, and a position past the end gives 0. A negative
    // size or a stream error gives -1, which sends the write down the chunked path.
    return size < 0 ? -1 : std::max<std::int64_t>(0, size - source.Position());
  } catch (const EStreamError&) {
    return -1;
  }
}

// The JSON object a content request's answer carries in its body.
nlohmann::json AnswerObject(const PipelineAnswer& answer) {
  // The parse does not throw; a malformed or non-object body raises InvalidJson instead.
  nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  return json;
}

const char* ModeName(TElDropboxWriteMode mode) {
  switch (mode) {
    case TElDropboxWriteMode::Overwrite:
      return "overwrite";
    case TElDropboxWriteMode::Update:
      return "update";
    default:
      // Every mode other than Overwrite and Update, Add included, is sent as "add".
      return "add";
  }
}

// What an upload or a session's finish commits.
nlohmann::json CommitArgument(const TElDropboxWriteParams& write) {
  nlohmann::json mode = ModeName(write.WriteMode);
  // Update mode needs the expected revision, so the mode becomes an object carrying write.Rev.
  if (write.WriteMode == TElDropboxWriteMode::Update) mode = {{".tag", "update"}, {"update", write.Rev}};
  // An unset time means now. The time is cut to whole seconds before formatting.
  const TimePoint modified = write.ClientModified == TimePoint{} ? std::chrono::system_clock::now() : write.ClientModified;
  // A path without a leading '/' gets one, so "a.txt" is committed as "/a.txt".
  return {{"path", write.Path.rfind('/', 0) == 0 ? write.Path : "/" + write.Path},
          {"mode", mode},
          {"autorename", write.AutoRename},
          {"client_modified", FormatIso8601(std::chrono::time_point_cast<std::chrono::seconds>(modified))},
          {"mute", write.Mute}};
}

}  // namespace

RequestPipeline& TElDropboxDataStorage::Content() {
  if (!HTTPClient) Raise(DropboxMessages::NoTransport, DropboxErrorCodes::HTTPClientNotFound);
  // Like Api(), the pipeline is rebuilt when HTTPClient changes, and the content address is read
  // again with it.
  if (!content_ || contentClient_ != HTTPClient) {
    contentAddress_ = JsonRestCall::BaseAddressSetting(kSection, "ContentHost");
    content_ = std::make_unique<RequestPipeline>(*HTTPClient);
    contentClient_ = HTTPClient;
    content_->Sign = RequestPipeline::BearerSigner([this] { return AccessToken; });
    content_->RefreshCredentials = [this] { RenewAccessToken(); };
    content_->Classify = [this](const PipelineAnswer& answer) {
      FailureVerdict verdict;
      // Classify goes through DecodeError, so content failures also update lastError_ for
      // RaiseAnswerError and PutChunk.
      verdict.Error = DecodeError(answer);
      // Errors without a summary fall back to the HTTP reason text.
      if (verdict.Error.Message.empty()) verdict.Error.Message = answer.Reason;
      verdict.Action = Classify(answer, verdict.Error);
      verdict.SafeToRepeat = NothingCarriedOut(answer);
      return verdict;
    };
  }
  return *content_;
}

PipelineAnswer TElDropboxDataStorage::ContentCall(const std::string& path, const nlohmann::json& argument, Stream* body,
                                                  std::int64_t bodyLength, const std::string& contentType,
                                                  Stream* output, bool idempotent, std::vector<std::string> headers) {
  RequestPipeline& pipeline = Content();
  if (TokenDue()) RenewAccessToken();
  PipelineRequest request;
  request.Method = "POST";
  request.Url = contentAddress_ + path;
  request.Headers = std::move(headers);
  // The call's argument travels in this header, which leaves the body free for the file bytes.
  request.Headers.push_back("Dropbox-API-Arg: " + DropboxApiArg(argument));
  request.ContentType = contentType;
  request.Body = body;
  request.BodyLength = bodyLength;
  request.Idempotent = idempotent;
  request.Output = output;
  PipelineResult result = pipeline.Send(request);
  // A failed send throws using the details DecodeError recorded for that answer.
  if (!result.Succeeded()) RaiseAnswerError(result.Answer.Status);
  return std::move(result.Answer);
}

void TElDropboxDataStorage::LoadUploaded(const nlohmann::json& metadata, TElDropboxDataStorageFile* result) const {
  try {
    if (result) {
      LoadRecord(*result, metadata);
    } else {
      // Without a caller's record, the metadata is still loaded into a throwaway file. This way
      // malformed metadata raises outside LiberalMode.
      TElDropboxDataStorageFile dropped(nullptr);
      LoadRecord(dropped, metadata);
    }
  } catch (const EElDropboxDataStorageError&) {
    // The file is stored all the same.
    if (!LiberalMode) throw;
  }
}

// An upload session as the chunked-upload driver runs it. The service offers no way to drop a
// session: one that is never finished holds nothing anybody sees and expires on its own.
class TElDropboxDataStorage::UploadSession final : public ChunkedUploadSession {
 public:
  // The client must outlive the session, since each call goes through client_.ContentCall.
  UploadSession(TElDropboxDataStorage& client, nlohmann::json commit, std::string contentType)
      : client_(client), commit_(std::move(commit)), contentType_(std::move(contentType)) {}

  ChunkSizeRule ChunkSizes() const override {
    // The chunk size is fixed, and a configured size below 1 becomes 1.
    return ChunkSizeRule::Fixed(std::max<std::int64_t>(1, client_.ChunkedUploadChunkSize));
  }

  std::int64_t Begin(std::int64_t) override {
    MemoryStream none;
    // A repeat after a lost answer opens a second session that stays unused: no harm.
    const PipelineAnswer answer = client_.ContentCall("/2/files/upload_session/start", {{"close", false}}, &none, 0,
                                                      contentType_, nullptr, true);
    id_ = StringAt(AnswerObject(answer), "session_id");
    if (id_.empty()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
    // The session starts empty, so the first chunk is sent at offset 0.
    return 0;
  }

  // Safe to repeat: an append the service already took is refused with the offset it is at.
  std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) override {
    // The cursor tells the service at which offset this chunk belongs.
    const nlohmann::json argument{{"cursor", Cursor(place.Offset)}, {"close", false}};
    try {
      client_.ContentCall("/2/files/upload_session/append_v2", argument, &chunk, place.Length, contentType_, nullptr,
                          true);
    } catch (const EElDropboxServerError& error) {
      // Only an "incorrect_offset" refusal with a decoded JSON error is recovered. Every other
      // failure propagates.
      if (error.ErrorTag() != "incorrect_offset" || !client_.lastError_.Json) throw;
      const nlohmann::json& detail = (*client_.lastError_.Json)["error"];
      const auto correct = detail.find("correct_offset");
      if (correct == detail.end() || !correct->is_number_integer()) throw;
      const std::int64_t at = correct->get<std::int64_t>();
      // Only an offset within what was sent is the service having taken part of it or all of it.
      if (at <= place.Offset || at > place.Offset + place.Length) throw;
      StorageLog()->debug("Dropbox upload session: the service holds {} bytes, {} were confirmed", at, place.Offset);
      return at;
    }
    // On success the confirmed offset moves to the end of this chunk.
    return place.Offset + place.Length;
  }

  void Finish(std::int64_t total) override {
    MemoryStream none;
    // Finish is not marked idempotent, because a repeat could commit the file twice.
    const PipelineAnswer answer = client_.ContentCall("/2/files/upload_session/finish",
                                                      {{"cursor", Cursor(total)}, {"commit", commit_}}, &none, 0,
                                                      contentType_, nullptr, false);
    // The answer holds the stored file's metadata, which DSRawWriteObject loads after the driver
    // returns.
    metadata_ = AnswerObject(answer);
  }

  void Abort() override {}

  [[noreturn]] void RaiseFault(ChunkedUploadFault fault, const std::string& detail) override {
    // A cancel raises the storage's own cancellation error. Other faults use the base class
    // handling.
    if (fault == ChunkedUploadFault::Interrupted)
      Raise(DataStorageMessages::OperationCancelled, DropboxErrorCodes::Interrupted);
    ChunkedUploadSession::RaiseFault(fault, detail);
  }

  const nlohmann::json& Metadata() const { return metadata_; }

 private:
  nlohmann::json Cursor(std::int64_t offset) const { return {{"session_id", id_}, {"offset", offset}}; }

  TElDropboxDataStorage& client_;
  const nlohmann::json commit_;
  const std::string contentType_;
  std::string id_;
  nlohmann::json metadata_;
};

void TElDropboxDataStorage::DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                             const TSBDataStorageProgressFunc& progress, DataStorageRecord* params) {
  // Security metadata cannot be written alongside the content, so a non-empty block is refused.
  if (!securityMetadata.empty())
    Raise("Attempt to access metadata files in embedded metadata mode", DropboxErrorCodes::EmbeddedMetadataMode);
  TElDropboxWriteParams write;
  if (const auto* given = dynamic_cast<const TElDropboxWriteParams*>(params)) {
    write = *given;
  } else if (auto* file = dynamic_cast<TElDropboxDataStorageFile*>(params)) {
    write.Path = file->PathLower;
    write.Rev = file->Rev;
    // A file record with a revision is written in Update mode, so the write fails if the file
    // changed meanwhile. Without a revision, the mode follows Overwrite.
    write.WriteMode = !file->Rev.empty() ? TElDropboxWriteMode::Update
                      : Overwrite        ? TElDropboxWriteMode::Overwrite
                                         : TElDropboxWriteMode::Add;
    write.Result = file;
  } else {
    Raise(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  }
  if (write.Path.empty()) Raise(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  const std::string contentType = write.ContentType.empty() ? kOctetStream : write.ContentType;
  const nlohmann::json commit = CommitArgument(write);

  const std::int64_t size = BytesLeft(source);
  DoOperationStart(TSBDataStorageOperation::dsoWrite);
  // Sizes below the threshold go in one request. An unknown size (-1) or a larger one uses the
  // session.
  if (size >= 0 && size < ChunkedUploadThreshold) {
    const std::int64_t start = source.Position();
    // The range stops the body at exactly `size` bytes from the current position.
    RangeStream part(source, start, size);
    // Counted by position, so a repeated request counts from its first byte again.
    ProgressStream counted(
        part, [&](std::int64_t) { Report(progress, TSBDataStorageOperation::dsoWrite, size, part.Position()); },
        nullptr);
    // Writing the same bytes over the same name again changes nothing: an overwrite may be repeated.
    const PipelineAnswer answer = ContentCall("/2/files/upload", commit, &counted, size, contentType, nullptr,
                                              write.WriteMode == TElDropboxWriteMode::Overwrite);
    // The upload answer is the file's metadata itself, not wrapped in "metadata".
    LoadUploaded(AnswerObject(answer), write.Result);
    // The file is stored: a cancel asked for now changes nothing any more.
    if (progress) {
      bool ignored = false;
      // The final report passes a flag that is then ignored, so a cancel at this point has no
      // effect.
      progress(TSBDataStorageOperation::dsoWrite, size, size, ignored);
    }
  } else {
    UploadSession session(*this, commit, contentType);
    RunChunkedUpload(session, source, [&progress](std::int64_t total, std::int64_t current, bool& cancel) {
      if (progress) progress(TSBDataStorageOperation::dsoWrite, total, current, cancel);
    });
    // Finish filled the metadata, so this reads the committed file's record.
    LoadUploaded(session.Metadata(), write.Result);
  }
  DoOperationFinish(TSBDataStorageOperation::dsoWrite);
}

void TElDropboxDataStorage::DSRawReadObject(Stream& target, DataStorageRecord* params,
                                            const TSBDataStorageProgressFunc& progress) {
  // An offset and length of -1 mean the whole object, so no Range header is sent.
  DSRawReadBlock(target, progress, params, -1, -1);
}

void TElDropboxDataStorage::DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress,
                                           DataStorageRecord* params, std::int64_t offset, std::int64_t length) {
  auto* read = dynamic_cast<TElDropboxReadParams*>(params);
  auto* file = dynamic_cast<TElDropboxDataStorageFile*>(params);
  std::string identifier;
  if (read) {
    identifier = IdentifierPath(read->Identifier, read->Kind);
  } else if (file) {
    // A file record is read by revision if it has one, then by ID, then by lower-case path.
    identifier = !file->Rev.empty() ? IdentifierPath(file->Rev, TElDropboxIdentifierKind::Revision)
                 : !file->ID.empty() ? file->ID
                                     : file->PathLower;
  }
  if (identifier.empty()) Raise(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  // Plain file records always report progress. Read params can turn reporting off, which also
  // skips the operation start and finish notices.
  const bool reporting = !read || read->ReportProgress;
  const TSBDataStorageProgressFunc none;
  const TSBDataStorageProgressFunc& report = reporting ? progress : none;
  if (reporting) DoOperationStart(TSBDataStorageOperation::dsoRead);

  std::vector<std::string> headers;
  if (offset >= 0 || length >= 0) {
    const std::int64_t start = std::max<std::int64_t>(0, offset);
    // Examples: offset 100 and length 50 give "bytes=100-149"; offset 100 and length -1 give
    // "bytes=100-"; offset -1 and length 50 give "bytes=0-49".
    headers.push_back("Range: bytes=" + std::to_string(start) + "-" +
                      (length >= 0 ? std::to_string(start + length - 1) : std::string()));
  }
  // A repeated download starts the target again from here, and its count with it.
  std::optional<std::int64_t> targetStart;
  try {
    targetStart = target.Position();
  } catch (const EStreamError&) {
  }
  TElHTTPSClient* http = HTTPClient;
  ProgressStream counted(target, nullptr, [&](std::int64_t written) {
    // When the target's start position is known, progress is measured from it. Otherwise the
    // writer's byte count is used.
    const std::int64_t done = targetStart ? target.Position() - *targetStart : written;
    // The total is the answer's declared length when the client knows it; otherwise it equals the
    // bytes done.
    const std::int64_t total = http ? http->ContentLength() : -1;
    Report(report, TSBDataStorageOperation::dsoRead, total >= 0 ? total : done, done);
  });
  const PipelineAnswer answer =
      ContentCall("/2/files/download", {{"path", identifier}}, nullptr, -1, {}, &counted, true, std::move(headers));
  // An empty download still produces a single 0-of-0 report.
  if (counted.BytesWritten() == 0) Report(report, TSBDataStorageOperation::dsoRead, 0, 0);

  // Downloads carry the file's metadata in the Dropbox-API-Result header, not in the body, which
  // holds the content.
  const nlohmann::json metadata = nlohmann::json::parse(answer.Header("Dropbox-API-Result"), nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  TElDropboxDataStorageFile loaded(this);
  try {
    LoadRecord(file ? *file : loaded, metadata);
  } catch (const EElDropboxDataStorageError&) {
    if (!LiberalMode) throw;
  }
  if (read) {
    const std::string declared = answer.Header("Content-Length");
    // A missing Content-Length header is reported as -1.
    read->ContentLength = declared.empty() ? -1 : std::stoll(declared);
    // Size and Rev come from the caller's file record when one was given, or else from the
    // throwaway record.
    read->Size = (file ? *file : loaded).RawSize;
    read->Rev = (file ? *file : loaded).Rev;
  }
  if (reporting) DoOperationFinish(TSBDataStorageOperation::dsoRead);
}

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::CreateFile(const std::string& path) {
  MemoryStream empty;
  // This takes two requests: an empty upload, then a metadata request for the new object.
  WriteObject(path, empty);
  return AcquireObject(path);
}

void TElDropboxDataStorage::WriteObject(const std::string& path, Stream& source, TElDropboxDataStorageFile* stored) {
  TElDropboxWriteParams write;
  write.Path = path;
  // The write mode follows the storage's Overwrite flag at call time.
  write.WriteMode = Overwrite ? TElDropboxWriteMode::Overwrite : TElDropboxWriteMode::Add;
  write.Result = stored;
  InternalWriteObject(source, &write);
}

void TElDropboxDataStorage::ReadObject(const std::string& path, Stream& target, TElDropboxReadParams* read) {
  TElDropboxReadParams own;
  TElDropboxReadParams& params = read ? *read : own;
  params.Identifier = path;
  // The caller's params, when given, are filled with the answer's length, size and revision.
  InternalReadObject(target, &params);
}

void TElDropboxDataStorage::ReadBlock(const std::string& path, Stream& target, std::int64_t offset,
                                      std::int64_t length, TElDropboxReadParams* read) {
  TElDropboxReadParams own;
  TElDropboxReadParams& params = read ? *read : own;
  params.Identifier = path;
  // Calls DSRawReadBlock directly with the storage's own progress callback.
  DSRawReadBlock(target, ProgressFunc(), &params, offset, length);
}

}  // namespace vandrel
