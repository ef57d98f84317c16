#include "storage/dropbox/DropboxDataStorage.h"

#include <utility>

#include "storage/OAuth2Client.h"
#include "storage/OAuth2TokenCall.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

constexpr const char* kSection = "Dropbox";
// A token this close to its expiry is renewed before it is sent.
constexpr std::chrono::seconds kExpiryMargin{60};

[[noreturn]] void Raise(const char* message, int code) { throw EElDropboxDataStorageError(message, code); }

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
  if (found == answer.end() || !found->is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  return *found;
}

void CheckPathIdentifier(const std::string& path) {
  if (!path.empty() && path.front() != '/')
    Raise(DropboxMessages::InvalidObjectIdentifier, DropboxErrorCodes::InvalidObjectIdentifier);
}

// The service names its root "" in requests.
std::string RequestPath(const std::string& path) { return path == "/" ? std::string() : path; }

}  // namespace

std::string DropboxApiArg(const nlohmann::json& argument) {
  try {
    return argument.dump(-1, ' ', /*ensure_ascii=*/true);
  } catch (const nlohmann::json::type_error& error) {
    throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidObjectIdentifier, error.what()),
                                     DropboxErrorCodes::InvalidObjectIdentifier);
  }
}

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
  Overwrite = true;
}

TElDropboxDataStorage::~TElDropboxDataStorage() = default;

void TElDropboxDataStorage::SetCredentials(const ServiceCredentials& credentials) {
  AccessToken = credentials.AccessToken;
  RefreshToken = credentials.RefreshToken;
  AccessTokenExpiration = credentials.Expires;
}

ServiceCredentials TElDropboxDataStorage::Credentials() const {
  ServiceCredentials credentials;
  credentials.Service = TServiceCode::Dropbox;
  credentials.AccessToken = AccessToken;
  credentials.RefreshToken = RefreshToken;
  credentials.Expires = AccessTokenExpiration;
  return credentials;
}

JsonRestCall& TElDropboxDataStorage::Api() {
  if (!HTTPClient) Raise(DropboxMessages::NoTransport, DropboxErrorCodes::HTTPClientNotFound);
  if (!api_ || apiClient_ != HTTPClient) {
    JsonServiceHooks hooks;
    hooks.DecodeError = [this](const PipelineAnswer& answer) { return DecodeError(answer); };
    hooks.Classify = [this](const PipelineAnswer& answer, const ServiceError& error) {
      return Classify(answer, error);
    };
    // A refused token, throttling and 503 mean the service carried nothing out.
    hooks.SafeToRepeat = [](const PipelineAnswer& answer, const ServiceError&) {
      return answer.Status == 401 || answer.Status == 429 || answer.Status == 503;
    };
    api_ = std::make_unique<JsonRestCall>(*HTTPClient, JsonRestCall::BaseAddressSetting(kSection, "ApiHost"),
                                          std::move(hooks));
    apiClient_ = HTTPClient;
    RequestPipeline& pipeline = api_->Pipeline();
    pipeline.Sign = RequestPipeline::BearerSigner([this] { return AccessToken; });
    pipeline.RefreshCredentials = [this] { RenewAccessToken(); };
  }
  return *api_;
}

ServiceError TElDropboxDataStorage::DecodeError(const PipelineAnswer& answer) {
  lastError_ = {answer.Status, answer.Reason, std::nullopt, {}};
  const std::string type = LowerCase(TrimWhitespace(answer.Header("Content-Type")));
  const std::string bare(TrimWhitespace(std::string_view(type).substr(0, type.find(';'))));
  nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
  if (!answer.Body.empty() && !json.is_discarded() && (bare.empty() || bare == "application/json")) {
    lastError_.Json = json;
    return {DropboxErrorTag(json), StringAt(json.is_object() ? json : nlohmann::json::object(), "error_summary")};
  }
  if (bare.empty() || bare == "text/plain") lastError_.Text = answer.Body;
  return {{}, lastError_.Text};
}

FailureAction TElDropboxDataStorage::Classify(const PipelineAnswer& answer, const ServiceError& error) const {
  if (answer.Status == 401 && (error.Code == "expired_access_token" || error.Code == "invalid_access_token") &&
      !RefreshToken.empty())
    return FailureAction::RefreshCredentials;
  if (answer.Status == 429 || answer.Status >= 500) return FailureAction::Retry;
  if (error.Code == "too_many_requests" || error.Code == "too_many_write_operations" ||
      error.Message.find("too_many_write_operations") != std::string::npos)
    return FailureAction::Retry;
  return FailureAction::Final;
}

bool TElDropboxDataStorage::TokenDue() const {
  if (RefreshToken.empty()) return false;
  if (AccessToken.empty()) return true;
  return AccessTokenExpiration != TimePoint{} &&
         AccessTokenExpiration <= std::chrono::system_clock::now() + kExpiryMargin;
}

void TElDropboxDataStorage::RenewAccessToken() {
  JsonRestCall& api = Api();
  TElOAuth2Client engine;
  engine.TokenEndpoint = api.BaseAddress() + "/oauth2/token";
  engine.AppClientId = ClientID.empty() ? BuildConfig::Value(kSection, "AppKey") : ClientID;
  engine.AppClientSecret = ClientSecret.empty() ? BuildConfig::Value(kSection, "AppSecret") : ClientSecret;
  engine.RenewalToken = RefreshToken;
  TElOAuth2Request request;
  engine.BuildRefreshRequest(request);
  // A refused refresh token raises the engine's server error ("invalid_grant") from here.
  if (!SendOAuth2TokenRequest(engine, api.Pipeline(), request) || engine.BearerToken.empty())
    Raise(DropboxMessages::AuthorizationFailed, DropboxErrorCodes::AuthorizationFailed);
  AccessToken = engine.BearerToken;
  AccessTokenExpiration = engine.ValidUntil;
  if (!engine.RenewalToken.empty()) RefreshToken = engine.RenewalToken;
  if (OnTokenRenewed) OnTokenRenewed(Credentials());
}

nlohmann::json TElDropboxDataStorage::CallApi(const std::string& path, const std::optional<nlohmann::json>& argument,
                                              bool onlyReads) {
  JsonRestCall& api = Api();
  if (TokenDue()) RenewAccessToken();
  JsonRequest request;
  request.Method = "POST";
  request.Path = path;
  request.Body = argument;
  request.Idempotent = onlyReads;
  try {
    return api.Call(request);
  } catch (const EJsonServiceError& error) {
    if (error.ErrorCode() == JsonRestErrorCodes::InvalidJson)
      throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                       DropboxErrorCodes::InvalidJson);
    if (lastError_.Status != error.Status()) lastError_ = {error.Status(), {}, std::nullopt, {}};
    if (lastError_.Json) throw EElDropboxServerError::FromJson(lastError_.Status, lastError_.Reason, *lastError_.Json);
    throw EElDropboxServerError::FromText(lastError_.Status, lastError_.Reason, lastError_.Text);
  }
}

nlohmann::json TElDropboxDataStorage::PerformPost(const std::string& path,
                                                  const std::optional<nlohmann::json>& argument, bool onlyReads) {
  nlohmann::json answer = CallApi(path, argument, onlyReads);
  if (answer.is_null())
    throw EElDropboxServerError::FromText(DropboxErrorCodes::InvalidJson, DropboxMessages::EmptyResponse, {});
  if (!answer.is_object()) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
  return answer;
}

void TElDropboxDataStorage::Abort() {
  if (HTTPClient) HTTPClient->Abort();
}

void TElDropboxDataStorage::LoadRecord(TElDropboxDataStorageObject& record, const nlohmann::json& metadata) const {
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
  const nlohmann::json& alloc = allocation != answer.end() && allocation->is_object() ? *allocation : none;
  SpaceAllocated = IntAt(alloc, "allocated");
  TeamSpaceUsed = IntAt(alloc, "used");
}

// --- Requests on paths

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::FilesGetMetadata(
    const std::string& identifier, TElDropboxIdentifierKind kind, TElDropboxDataStorageObject* record,
    bool includeMediaInfo, bool includeDeleted, bool includeExplicitSharedMembers) {
  std::string path;
  switch (kind) {
    case TElDropboxIdentifierKind::Path:
      CheckPathIdentifier(identifier);
      path = identifier;
      break;
    case TElDropboxIdentifierKind::Id:
      path = identifier;
      break;
    case TElDropboxIdentifierKind::Revision:
      path = identifier.rfind("rev:", 0) == 0 ? identifier : "rev:" + identifier;
      break;
    default:
      Raise(DataStorageMessages::UnsupportedOperation, DropboxErrorCodes::UnsupportedKind);
  }
  const nlohmann::json answer = PerformPost("/2/files/get_metadata",
                                            nlohmann::json{{"path", path},
                                                           {"include_media_info", includeMediaInfo},
                                                           {"include_deleted", includeDeleted},
                                                           {"include_has_explicit_shared_members",
                                                            includeExplicitSharedMembers}},
                                            true);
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
    if (!LiberalMode) throw;
    return nullptr;
  }
}

// --- Public operations

std::unique_ptr<TElDropboxDataStorageFileSystemObject> TElDropboxDataStorage::AcquireObject(const std::string& path) {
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
    return false;
  }
}

void TElDropboxDataStorage::RefreshObject(TElDropboxDataStorageObject& record) {
  if (auto* file = dynamic_cast<TElDropboxDataStorageFile*>(&record)) {
    if (!file->Rev.empty()) {
      FilesGetMetadata(file->Rev, TElDropboxIdentifierKind::Revision, file, true, true, true);
    } else {
      FilesGetMetadata(file->PathLower, TElDropboxIdentifierKind::Path, file, true, true, true);
    }
    return;
  }
  auto* entry = dynamic_cast<TElDropboxDataStorageFileSystemObject*>(&record);
  if (!entry || dynamic_cast<TElDropboxDataStorageRootFolder*>(&record))
    Raise(DataStorageMessages::UnsupportedOperation, DropboxErrorCodes::UnsupportedKind);
  FilesGetMetadata(entry->PathLower, TElDropboxIdentifierKind::Path, entry, true, true, true);
}

void TElDropboxDataStorage::Move(const std::string& path, const std::string& newPath) {
  FilesMove(path, newPath, false, false);
}

void TElDropboxDataStorage::Move(TElDropboxDataStorageObject& record, const std::string& newPath) {
  auto* entry = dynamic_cast<TElDropboxDataStorageFileSystemObject*>(&record);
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
  if (const auto* given = dynamic_cast<const TElDropboxListParams*>(params)) settings = *given;
  CheckPathIdentifier(settings.Identifier);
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
        if (LiberalMode) continue;
        throw EElDropboxDataStorageError(WithDetail(DropboxMessages::InvalidJson, error.what()),
                                         DropboxErrorCodes::InvalidJson);
      }
    }
    if (settings.OnPage) settings.OnPage();
    const bool more = BoolAt(page, "has_more");
    const bool full = settings.MaxEntries >= 0 && target.Count() >= std::size_t(settings.MaxEntries);
    if (!more || full) break;
    const std::string cursor = StringAt(page, "cursor");
    // A page that hands out no new cursor would be asked for again and again.
    if (cursor.empty() || cursor == previousCursor) Raise(DropboxMessages::InvalidJson, DropboxErrorCodes::InvalidJson);
    previousCursor = cursor;
    page = PerformPost("/2/files/list_folder/continue", nlohmann::json{{"cursor", cursor}}, true);
  }
  DoOperationFinish(TSBDataStorageOperation::dsoList);
}

std::unique_ptr<TElCustomDataStorageObject> TElDropboxDataStorage::DSAcquireObject(DataStorageRecord* params) {
  if (!params) return std::make_unique<TElDropboxDataStorageRootFolder>(this);
  const auto* acquire = dynamic_cast<const TElDropboxBaseParams*>(params);
  if (!acquire) Raise(DropboxMessages::BadParameters, DropboxErrorCodes::BadParameters);
  if (acquire->Identifier.empty() ||
      (acquire->Kind == TElDropboxIdentifierKind::Path && acquire->Identifier == "/"))
    return std::make_unique<TElDropboxDataStorageRootFolder>(this);
  const auto* flags = dynamic_cast<const TElDropboxAcquireParams*>(params);
  return FilesGetMetadata(acquire->Identifier, acquire->Kind, nullptr, flags && flags->IncludeMediaInfo,
                          flags && flags->IncludeDeleted, flags && flags->IncludeHasExplicitSharedMembers);
}

bool TElDropboxDataStorage::DSGetSecMetadata(DataStorageRecord*, ByteArray&) {
  Raise("Attempt to access metadata files in embedded metadata mode", DropboxErrorCodes::EmbeddedMetadataMode);
}

void TElDropboxDataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) {
  Raise("Attempt to access metadata files in embedded metadata mode", DropboxErrorCodes::EmbeddedMetadataMode);
}

}  // namespace vandrel
