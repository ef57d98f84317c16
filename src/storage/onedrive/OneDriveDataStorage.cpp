/*
 * Talks to OneDrive through Microsoft Graph: it builds two request pipelines, runs the OAuth2
 * sign-in, loads the drives it may use, and reads, lists, creates, renames, moves and deletes
 * items. Api() must run before anything is sent. It builds the pipeline for Graph calls, which
 * signs with the bearer token and renews it on a 401. It also builds a second pipeline for
 * addresses the service hands out, which sends no token. Perform, ListPages and the upload code
 * share two pieces of state: the token fields, which RenewWhenDue checks before each call, and
 * lastErrorDocument_, which DecodeError fills and RaiseFrom reads. StartAuthorization and then
 * CompleteAuthorization sign in. Open loads the drives and picks current_, which DriveOf uses for
 * any empty drive id.
 */
#include "storage/onedrive/OneDriveDataStorage.h"

#include <algorithm>
#include <utility>

#include "storage/BearerTokens.h"
#include "storage/OAuth2Client.h"
#include "storage/OAuth2TokenCall.h"
#include "storage/PercentEncoding.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// The section name under which BuildConfig and the base-address settings look up the hosts, the
// client id and the client secret.
constexpr const char* kSection = "OneDrive";
// Used as the return address when RedirectURL is empty. With this address, StartAuthorization
// sends no client secret.
constexpr const char* kOutOfBand = "urn:ietf:wg:oauth:2.0:oob";
// A token this close to its expiry is renewed before it is sent.

[[noreturn]] void Raise(const char* message, int code) { throw EElOneDriveDataStorageError(message, code); }

// Returns an empty string for a missing member, a value that is not a string, or JSON that is not
// an object, because find on a non-object yields end().
std::string StringAt(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The service's own retry signal, whatever the status it comes with.
bool ActivityLimitReached(const ServiceError& error) {
  // Matches either the decoded code or any mention in the message. DecodeError always puts the
  // outer throttling code first, so either match is enough.
  return error.Code == "activityLimitReached" || error.Message.find("activityLimitReached") != std::string::npos;
}

// Examples: "" gives /v1.0/drive, "ME" in any case gives /v1.0/me/drive, and group id g1 with all
// set gives /v1.0/groups/g1/drives.
std::string DriveAddress(const std::string& owner, bool all) {
  if (owner.empty()) return all ? "/v1.0/drives" : "/v1.0/drive";
  if (EqualsIgnoreCase(owner, "me")) return all ? "/v1.0/me/drives" : "/v1.0/me/drive";
  return "/v1.0/groups/" + owner + (all ? "/drives" : "/drive");
}

}  // namespace

TElOneDriveDataStorage::TElOneDriveDataStorage(TElHTTPSClient* httpClient) : HTTPClient(httpClient) {
  Overwrite = true;
}

TElOneDriveDataStorage::~TElOneDriveDataStorage() = default;

// Negative values are ignored. Other values are rounded down to a multiple of kChunkUnit, with at
// least one unit and at most kMaxChunkSize. For example, with a unit of 320, 1000 becomes 960 and
// 100 becomes 320.
void TElOneDriveDataStorage::SetChunkedUploadChunkSize(std::int64_t value) {
  if (value < 0) return;
  chunkSize_ = value > kMaxChunkSize ? kMaxChunkSize : std::max(kChunkUnit, value / kChunkUnit * kChunkUnit);
}

// Negative values are ignored, and larger values are capped at kMaxThreshold. With 0, only empty
// content goes as a single PUT; everything else opens a session.
void TElOneDriveDataStorage::SetChunkedUploadThreshold(std::int64_t value) {
  if (value < 0) return;
  threshold_ = std::min(value, kMaxThreshold);
}

// Loads the access token, the refresh token and the expiry from the stored record into the three
// fields that RenewWhenDue and the signer read.
void TElOneDriveDataStorage::SetCredentials(const ServiceCredentials& credentials) {
  BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Load(credentials);
}

ServiceCredentials TElOneDriveDataStorage::Credentials() const {
  return BearerTokenRecord(TServiceCode::OneDrive, AccessToken, RefreshToken, AccessTokenExpiration);
}

// --- Transport

JsonRestCall& TElOneDriveDataStorage::Api() {
  // Raises when there is no transport. The pipelines are built once and rebuilt whenever
  // HTTPClient has been replaced, so a new transport is picked up on the next call.
  if (!HTTPClient) Raise(OneDriveMessages::NoTransport, OneDriveErrorCodes::HTTPClientNotFound);
  if (!api_ || apiClient_ != HTTPClient) {
    JsonServiceHooks hooks;
    hooks.DecodeError = [this](const PipelineAnswer& answer) { return DecodeError(answer); };
    hooks.Classify = [this](const PipelineAnswer& answer, const ServiceError& error) {
      // A 401 asks for new credentials only when a refresh token exists. Without one, the 401 goes
      // on to the tests below.
      if (answer.Status == 401 && !RefreshToken.empty()) return FailureAction::RefreshCredentials;
      if (IsTransientStatus(answer.Status) || ActivityLimitReached(error)) return FailureAction::Retry;
      return FailureAction::Final;
    };
    // A refused token and throttling mean the service carried nothing out.
    hooks.SafeToRepeat = [](const PipelineAnswer& answer, const ServiceError& error) {
      return answer.Status == 401 || answer.Status == 429 || answer.Status == 503 || ActivityLimitReached(error);
    };
    // Returns the next page's full address from "@odata.nextLink", or an empty string when the
    // page has none.
    hooks.NextPageToken = [](const nlohmann::json& page) -> std::optional<std::string> {
      if (!page.is_object()) return std::nullopt;
      return StringAt(page, "@odata.nextLink");
    };
    hooks.RequestPage = [this](JsonRequest& request, const std::string& next) {
      CheckHandedOutAddress(next);
      const std::string& base = api_->BaseAddress();
      if (!StartsWithIgnoreCase(next, base + "/"))
        throw EElOneDriveDataStorageError(
            WithDetail(OneDriveMessages::InvalidResponse,
                       "the next page is not on the Graph host (" + next.substr(0, next.find('/', next.find("//") + 2)) +
                           ")"),
            OneDriveErrorCodes::InvalidResponse);
      request.Path = next.substr(base.size());
      request.Query.clear();
    };
    api_ = std::make_unique<JsonRestCall>(*HTTPClient, JsonRestCall::BaseAddressSetting(kSection, "GraphHost"),
                                          std::move(hooks));
    RequestPipeline& pipeline = api_->Pipeline();
    // The signer reads AccessToken at send time, so a renewed token is used without rebuilding the
    // pipeline.
    pipeline.Sign = RequestPipeline::BearerSigner([this] { return AccessToken; });
    pipeline.RefreshCredentials = [this] { RenewAccessToken(); };

    // Uses the same transport, but no signer is set, so handed-out addresses are called without
    // the bearer token.
    handedOut_ = std::make_unique<RequestPipeline>(*HTTPClient);
    handedOut_->Classify = [this](const PipelineAnswer& answer) {
      FailureVerdict verdict;
      verdict.Error = DecodeError(answer);
      // Throttling is recognised by status 429 or 503, or by the service's own code. Throttled
      // answers and transient statuses are retried, but only throttled ones are marked safe to
      // repeat.
      const bool throttled = answer.Status == 429 || answer.Status == 503 || ActivityLimitReached(verdict.Error);
      if (throttled || IsTransientStatus(answer.Status)) verdict.Action = FailureAction::Retry;
      verdict.SafeToRepeat = throttled;
      return verdict;
    };
    // Remembered so that the test at the top can tell when the transport has changed.
    apiClient_ = HTTPClient;
  }
  return *api_;
}

RequestPipeline& TElOneDriveDataStorage::HandedOut() {
  // Api() raises when there is no transport and otherwise creates handedOut_, so the dereference
  // below always has a pipeline.
  Api();
  return *handedOut_;
}

void TElOneDriveDataStorage::CheckHandedOutAddress(const std::string& address) const {
  const bool https = StartsWithIgnoreCase(address, "https://");
  // A local test server serves http; then the addresses it hands out may be http too.
  const bool local = StartsWithIgnoreCase(address, "http://") && api_ &&
                     StartsWithIgnoreCase(api_->BaseAddress(), "http://");
  if (!https && !local)
    throw EElOneDriveDataStorageError(
        WithDetail(OneDriveMessages::InvalidResponse, "the service handed out an address that is not https"),
        OneDriveErrorCodes::InvalidResponse);
}

// Called for failed answers in both pipelines. It stores the reason and the parsed document for
// RaiseFrom. A body that is not a JSON object clears the stored document and yields an empty
// error.
ServiceError TElOneDriveDataStorage::DecodeError(const PipelineAnswer& answer) {
  lastErrorReason_ = answer.Reason;
  const nlohmann::json document = nlohmann::json::parse(answer.Body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    lastErrorDocument_.reset();
    return {};
  }
  lastErrorDocument_ = document;
  std::string message;
  if (const auto error = document.find("error"); error != document.end() && error->is_object()) {
    message = StringAt(*error, "message");
    // Throttling is named on the outer code even where an inner one is more specific.
    if (StringAt(*error, "code") == "activityLimitReached") return {"activityLimitReached", message};
  }
  return {OneDriveErrorCodeOf(document), message};
}

bool TElOneDriveDataStorage::TokenDue() const {
  return BearerTokenDue(AccessToken, RefreshToken, AccessTokenExpiration, std::chrono::system_clock::now());
}

// An expiry of TimePoint{} counts as unknown, never as expired. An expired token with no refresh
// token raises TokenExpired before any request is sent. Otherwise a due token is renewed.
void TElOneDriveDataStorage::RenewWhenDue() {
  if (RefreshToken.empty() && AccessTokenExpiration != TimePoint{} &&
      AccessTokenExpiration < std::chrono::system_clock::now())
    throw EElOneDriveDataStorageError(
        "No refresh token available to renew the access token as it has expired at " +
            FormatIso8601(AccessTokenExpiration),
        OneDriveErrorCodes::TokenExpired);
  if (TokenDue()) RenewAccessToken();
}

// Maps a failed JSON call to a OneDrive error in this order. Invalid JSON gives an
// invalid-response error. GET gives a server error built from the document. DELETE gives
// delete-failed, built from the status and the reason. Any other method gives the service's error
// when the document has an "error" object, and an invalid-response error otherwise.
void TElOneDriveDataStorage::RaiseFrom(const std::string& method, const EJsonServiceError& error) {
  if (error.ErrorCode() == JsonRestErrorCodes::InvalidJson)
    throw EElOneDriveDataStorageError(OneDriveMessages::InvalidResponse + std::string("\r\n") + error.what(),
                                      OneDriveErrorCodes::InvalidResponse, error.Status());
  const int status = error.Status();
  // This is what DecodeError stored during the failing call. Callers reset it before sending, so a
  // document from an earlier call is not reported.
  const nlohmann::json document = lastErrorDocument_.value_or(nlohmann::json());
  if (method == "GET") throw EElOneDriveServerError::FromDocument(OneDriveErrorCodes::InvalidResponse, status, document);
  if (method == "DELETE")
    throw EElOneDriveServerError::FromStatus(OneDriveErrorCodes::DeleteFailed, status, lastErrorReason_);
  if (const auto inner = document.find("error"); document.is_object() && inner != document.end() && inner->is_object())
    throw EElOneDriveServerError::FromDocument(OneDriveErrorCodes::ServiceError, status, document);
  throw EElOneDriveDataStorageError(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse, status);
}

// Performs one JSON call: builds the pipelines, renews a due token, clears the stored error
// document, and maps failures through RaiseFrom. A null answer, meaning no body, is returned only
// with emptyAllowed. Any answer that is not an object raises.
nlohmann::json TElOneDriveDataStorage::Perform(const std::string& method, const std::string& path,
                                               const std::optional<nlohmann::json>& body, bool emptyAllowed) {
  JsonRestCall& api = Api();
  RenewWhenDue();
  JsonRequest request;
  request.Method = method;
  request.Path = path;
  request.Body = body;
  nlohmann::json answer;
  lastErrorDocument_.reset();
  try {
    answer = api.Call(request);
  } catch (const EJsonServiceError& error) {
    RaiseFrom(method, error);
  }
  if (answer.is_null()) {
    if (emptyAllowed) return answer;
    Raise(OneDriveMessages::EmptyResponse, OneDriveErrorCodes::InvalidResponse);
  }
  if (!answer.is_object()) Raise(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse);
  return answer;
}

void TElOneDriveDataStorage::Abort() {
  if (HTTPClient) HTTPClient->Abort();
}

// --- Authorization

void TElOneDriveDataStorage::TakeTokens(TElOAuth2Client& engine) {
  // When Take returns false, no usable tokens came from the engine, and this raises
  // authorization-failed.
  if (!BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Take(engine, TServiceCode::OneDrive,
                                                                            OnTokenRenewed))
    Raise(OneDriveMessages::AuthorizationFailed, OneDriveErrorCodes::AuthorizationFailed);
}

// A client id or secret set on the object takes precedence over the build's values. The token
// request goes through the API pipeline.
void TElOneDriveDataStorage::RenewAccessToken() {
  JsonRestCall& api = Api();
  // A refused refresh token raises the engine's server error ("invalid_grant") from here.
  if (!BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Renew(
          JsonRestCall::BaseAddressSetting(kSection, "LoginHost") + "/common/oauth2/v2.0/token",
          ClientID.empty() ? BuildConfig::Value(kSection, "ClientId") : ClientID,
          ClientSecret.empty() ? BuildConfig::Value(kSection, "ClientSecret") : ClientSecret, api.Pipeline(),
          TServiceCode::OneDrive, OnTokenRenewed))
    Raise(OneDriveMessages::AuthorizationFailed, OneDriveErrorCodes::AuthorizationFailed);
}

// Leaves url empty when no browser step is needed, that is, when an access token is already held
// or a refresh token still renews. A refresh token refused with invalid_grant is dropped. A
// renewal that fails with authorization-failed also leads to the browser flow, but keeps the
// refresh token. Other errors propagate.
void TElOneDriveDataStorage::StartAuthorization(std::string& url) {
  url.clear();
  pending_.reset();
  if (!AccessToken.empty()) return;
  // Close clears the drive list, the expiry and any pending engine, and closes the transport's
  // connections. Api() then rebuilds the pipelines if needed.
  Close();
  Api();
  if (!RefreshToken.empty()) {
    try {
      RenewAccessToken();
      LoadDrives();
      return;
    } catch (const EElOAuth2ServerError& error) {
      if (error.ErrorName() != "invalid_grant") throw;
      RefreshToken.clear();
    } catch (const EElOneDriveDataStorageError& error) {
      if (error.ErrorCode() != OneDriveErrorCodes::AuthorizationFailed) throw;
    }
  }
  const std::string login = JsonRestCall::BaseAddressSetting(kSection, "LoginHost");
  auto engine = std::make_unique<TElOAuth2Client>();
  engine->FlowKind = TElOAuth2Flow::ofAuthorizationCode;
  engine->AuthEndpoint = login + "/common/oauth2/v2.0/authorize";
  engine->TokenEndpoint = login + "/common/oauth2/v2.0/token";
  engine->AppClientId = ClientID.empty() ? BuildConfig::Value(kSection, "ClientId") : ClientID;
  engine->ReturnURI = RedirectURL.empty() ? kOutOfBand : RedirectURL;
  // The client secret is sent only with a real redirect address, never with the out-of-band one.
  if (!EqualsIgnoreCase(engine->ReturnURI, kOutOfBand))
    engine->AppClientSecret = ClientSecret.empty() ? BuildConfig::Value(kSection, "ClientSecret") : ClientSecret;
  std::string scope = ReadOnly ? "files.read.all offline_access" : "files.readwrite.all offline_access";
  // Group drives are found through /v1.0/me/memberOf, which needs the directory scope in addition
  // to the file scope.
  if (UseGroupsDrives != TSBOneDriveDrivesUsage::oduNone) scope += " directory.read.all";
  engine->RequestedScope = scope;
  TElOAuth2Request request;
  engine->BuildAuthorizationRequest(request);
  url = request.RequestURL;
  // Kept until CompleteAuthorization takes the code. Calling StartAuthorization again replaces it.
  pending_ = std::move(engine);
}

// The code is given to the engine as the request line of a redirect, percent-encoded. When the
// engine answers with a POST token request, that request is sent through the API pipeline.
void TElOneDriveDataStorage::CompleteAuthorization(const std::string& code) {
  if (!pending_) Raise(OneDriveMessages::AuthorizationNotStarted, OneDriveErrorCodes::AuthorizationNotStarted);
  if (code.empty()) Raise(OneDriveMessages::EmptyAuthorizationCode, OneDriveErrorCodes::EmptyAuthorizationCode);
  TElOAuth2Request request;
  bool accepted = pending_->HandleResponse({"GET /?code=" + PercentEncode(code) + " HTTP/1.1"}, {}, request);
  if (!accepted && request.RequestMethod == TElOAuth2RequestMethod::rmPost)
    accepted = SendOAuth2TokenRequest(*pending_, Api().Pipeline(), request);
  if (!accepted) Raise(OneDriveMessages::AuthorizationFailed, OneDriveErrorCodes::AuthorizationFailed);
  // Cleared so that an old refresh token does not survive a new sign-in alongside the new tokens.
  RefreshToken.clear();
  TakeTokens(*pending_);
  pending_.reset();
  LoadDrives();
}

// RefreshToken is kept, so a later StartAuthorization can renew without the browser step.
void TElOneDriveDataStorage::Close() {
  drives_.clear();
  current_ = nullptr;
  drivesLoaded_ = false;
  pending_.reset();
  AccessToken.clear();
  AccessTokenExpiration = {};
  if (HTTPClient) HTTPClient->Close(true);
}

// --- Drives

TElOneDriveDrive& TElOneDriveDataStorage::Drives(std::size_t index) {
  // An index past the end raises bad-parameters instead of reading outside drives_.
  if (index >= drives_.size()) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  return *drives_[index];
}

TElOneDriveDrive* TElOneDriveDataStorage::CurrentDrive() { return current_; }

// An empty id falls back to the current drive's id. With no current drive it stays empty, and
// DriveComposeUrl turns that into /v1.0/me/drive.
std::string TElOneDriveDataStorage::DriveOf(const std::string& driveId) const {
  return !driveId.empty() || !current_ ? driveId : current_->id;
}

void TElOneDriveDataStorage::Open() {
  RenewWhenDue();
  if (!drivesLoaded_) LoadDrives();
}

// Adds the owner's drives to list according to usage: only the default drive, all of them, or
// none. It fills defaultId only when no earlier owner has set it. It returns whether list now
// holds a personal drive, which makes LoadDrives skip the remaining owners. With skipPersonal, a
// personal default drive adds nothing and returns true.
bool TElOneDriveDataStorage::LoadOwnerDrives(const std::string& owner, TSBOneDriveDrivesUsage usage,
                                             std::string& defaultId,
                                             std::vector<std::unique_ptr<TElOneDriveDrive>>& list, bool skipPersonal) {
  const std::string graph = Api().BaseAddress();
  const nlohmann::json drive = Perform("GET", DriveAddress(owner, false));
  TElOneDriveDrive probe;
  probe.Load(drive, graph + "/v1.0/$metadata#drives/$entity");
  if (skipPersonal && StringAt(drive, "driveType") == "personal") return true;
  if (defaultId.empty()) defaultId = probe.id;

  const auto add = [&](const nlohmann::json& resource, const std::string& context) {
    auto record = std::make_unique<TElOneDriveDrive>();
    record->Load(resource, context);
    list.push_back(std::move(record));
  };
  if (usage == TSBOneDriveDrivesUsage::oduDefault) {
    add(drive, graph + "/v1.0/$metadata#drives/$entity");
  } else if (usage == TSBOneDriveDrivesUsage::oduAll) {
    const nlohmann::json all = Perform("GET", DriveAddress(owner, true));
    CheckODataContext(all, graph + "/v1.0/$metadata#drives");
    // With oduAll, a missing "value" gives no drives, and each drive is loaded without a context.
    for (const nlohmann::json& each : all.value("value", nlohmann::json::array())) add(each, {});
  }
  // Tests the whole list, so personal drives added for an earlier owner count too.
  return std::any_of(list.begin(), list.end(),
                     [](const auto& each) { return each->driveType == TSBOneDriveDriveType::odtPersonal; });
}

// Owners are tried in the order me, the company, then each group. A personal drive stops the later
// owners. The current drive becomes the first owner's default drive if it is in the list,
// otherwise the first drive, otherwise none.
void TElOneDriveDataStorage::LoadDrives() {
  RenewWhenDue();
  const std::string graph = Api().BaseAddress();
  std::vector<std::unique_ptr<TElOneDriveDrive>> list;
  std::string defaultId;
  current_ = nullptr;
  bool personal = false;
  if (UseUserDrives != TSBOneDriveDrivesUsage::oduNone)
    personal = LoadOwnerDrives("me", UseUserDrives, defaultId, list, false);
  if (!personal && UseCompanyDrives != TSBOneDriveDrivesUsage::oduNone)
    personal = LoadOwnerDrives("", UseCompanyDrives, defaultId, list, true);
  if (!personal && UseGroupsDrives != TSBOneDriveDrivesUsage::oduNone) {
    nlohmann::json groups;
    try {
      // A 404 here means no group memberships. groups then stays null and the loop is skipped. Any
      // other error propagates.
      groups = Perform("GET", "/v1.0/me/memberOf");
    } catch (const EElOneDriveServerError& error) {
      if (error.StatusCode() != 404) throw;
    }
    if (groups.is_object()) {
      CheckODataContext(groups, graph + "/v1.0/$metadata#directoryObjects");
      for (const nlohmann::json& group : groups.value("value", nlohmann::json::array())) {
        if (!EqualsIgnoreCase(group.at("@odata.type").get<std::string>(), "#microsoft.graph.group")) continue;
        const std::string id = StringAt(group, "id");
        if (!id.empty()) LoadOwnerDrives(id, UseGroupsDrives, defaultId, list, false);
      }
    }
  }
  // Assigning drives_ frees the old records. current_ was cleared above, so it never points into
  // them.
  drives_ = std::move(list);
  drivesLoaded_ = true;
  for (const auto& drive : drives_)
    if (drive->id == defaultId) current_ = drive.get();
  if (!current_ && !drives_.empty()) current_ = drives_.front().get();
}

// --- Addresses

std::string TElOneDriveDataStorage::DriveComposeUrl(const std::string& driveId, const std::string& path) {
  // Example: empty driveId and path "/root" give /v1.0/me/drive/root, while id D and path "x" give
  // /v1.0/drives/D/x. A slash is added only when the path lacks one.
  std::string address = driveId.empty() ? "/v1.0/me/drive" : "/v1.0/drives/" + driveId;
  if (!path.empty() && path.front() != '/') address += '/';
  return address + path;
}

// Three forms. An empty item or "/" is the root, with extra appended unencoded. A leading slash
// marks a path: "/root:" plus the encoded path, then ":" and the encoded extra. Anything else is
// an item id, used as /items/ followed by the id and the encoded extra.
std::string TElOneDriveDataStorage::DriveItemComposeUrl(const std::string& driveId, const std::string& item,
                                                        const std::string& extra) {
  if (item.empty() || item == "/") return DriveComposeUrl(driveId, "/root" + extra);
  if (item.front() == '/') {
    std::string path = "/root:" + PercentEncodePath(item);
    if (!extra.empty()) path += ":" + PercentEncode(extra);
    return DriveComposeUrl(driveId, path);
  }
  return DriveComposeUrl(driveId, "/items/" + item + PercentEncode(extra));
}

// --- Items

std::unique_ptr<TElOneDriveDataStorageObject> TElOneDriveDataStorage::DriveItemGet(const std::string& driveId,
                                                                                  const std::string& item) {
  // The address uses the current drive when driveId is empty, but the record keeps driveId exactly
  // as given, possibly empty.
  DoOperationStart(TSBDataStorageOperation::dsoReadInfo);
  const nlohmann::json answer = Perform("GET", DriveItemComposeUrl(DriveOf(driveId), item));
  DoOperationFinish(TSBDataStorageOperation::dsoReadInfo);
  return CreateDataObject(this, answer, driveId);
}

// Gets the root of the current drive. An answer that does not load as a folder raises
// invalid-response.
std::unique_ptr<TElOneDriveFolder> TElOneDriveDataStorage::AcquireObject() {
  auto record = DriveItemGet({}, {});
  if (!dynamic_cast<TElOneDriveFolder*>(record.get())) Raise(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse);
  return std::unique_ptr<TElOneDriveFolder>(static_cast<TElOneDriveFolder*>(record.release()));
}

std::unique_ptr<TElOneDriveDataStorageObject> TElOneDriveDataStorage::AcquireItem(const std::string& id) {
  // The record stores the current drive's id, so later operations on it keep addressing that
  // drive.
  return DriveItemGet(DriveOf({}), id);
}

// Without params, this gets the root of the current drive. Params of any other kind raise
// bad-parameters.
std::unique_ptr<TElCustomDataStorageObject> TElOneDriveDataStorage::DSAcquireObject(DataStorageRecord* params) {
  TElOneDriveOperationParams settings;
  if (params) {
    const auto* given = dynamic_cast<const TElOneDriveOperationParams*>(params);
    if (!given) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
    settings = *given;
  }
  return DriveItemGet(settings.DriveId, settings.ItemId);
}

// ForEachPage follows "@odata.nextLink" through RequestPage. Each page's items are built and
// passed to onPage before the next page is requested. A filter is placed into the path, and later
// pages carry it in their links.
void TElOneDriveDataStorage::ListPages(const TElOneDriveListParams& params,
                                       const std::function<void(TElDataStorageObjectList& page)>& onPage) {
  JsonRestCall& api = Api();
  RenewWhenDue();
  JsonRequest request;
  request.Path = DriveItemComposeUrl(DriveOf(params.DriveId), params.ItemId,
                                     "/children");
  if (!params.Filter.empty()) request.Path += "?$filter=" + PercentEncode(params.Filter);
  lastErrorDocument_.reset();
  try {
    api.ForEachPage(request, [&](const nlohmann::json& page) {
      if (!page.is_object()) Raise(OneDriveMessages::InvalidResponse, OneDriveErrorCodes::InvalidResponse);
      TElDataStorageObjectList records;
      const auto values = page.find("value");
      if (values != page.end() && values->is_array()) {
        for (const nlohmann::json& item : *values) {
          try {
            // An item that CreateDataObject turns into a null record is also left out.
            if (auto record = CreateDataObject(this, item, params.DriveId)) records.Add(std::move(record));
          } catch (const std::exception&) {
            // an item that cannot be read is left out; the listing goes on
          }
        }
      }
      onPage(records);
      // A token renewed between pages is used by the next one.
      RenewWhenDue();
    });
  } catch (const EJsonServiceError& error) {
    RaiseFrom("GET", error);
  }
}

// List params are taken whole. Plain operation params fill only their base part, leaving Filter
// empty. Any other kind raises bad-parameters.
void TElOneDriveDataStorage::DSList(DataStorageRecord* params, TElDataStorageObjectList& target) {
  TElOneDriveListParams settings;
  if (params) {
    if (const auto* list = dynamic_cast<const TElOneDriveListParams*>(params)) {
      settings = *list;
    } else if (const auto* operation = dynamic_cast<const TElOneDriveOperationParams*>(params)) {
      static_cast<TElOneDriveOperationParams&>(settings) = *operation;
    } else {
      Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
    }
  }
  DoOperationStart(TSBDataStorageOperation::dsoList);
  ListPages(settings, [&target](TElDataStorageObjectList& page) {
    // The page owns its records, so clones are added to target.
    for (std::size_t i = 0; i < page.Count(); ++i) target.Add(page[i]->Clone());
  });
  DoOperationFinish(TSBDataStorageOperation::dsoList);
}

void TElOneDriveDataStorage::ListAll(const TElOneDriveFolder* folder, TElDataStorageObjectList& list) {
  TElOneDriveListParams params;
  if (folder) {
    params.DriveId = folder->DriveId;
    params.ItemId = folder->id();
  }
  DSList(&params, list);
}

void TElOneDriveDataStorage::ListFolders(const TElOneDriveFolder* folder, TElDataStorageObjectList& list) {
  TElOneDriveListParams params;
  if (folder) {
    params.DriveId = folder->DriveId;
    params.ItemId = folder->id();
  }
  // This Graph filter limits the listing to items that have a folder facet.
  params.Filter = "folder ne null";
  DSList(&params, list);
}

// The empty "folder" object is what makes the service create a folder rather than a file. The
// record keeps driveId as given.
std::unique_ptr<TElOneDriveFolder> TElOneDriveDataStorage::DriveItemCreate(const std::string& driveId,
                                                                           const std::string& parent,
                                                                           const std::string& description,
                                                                           const std::string& name) {
  nlohmann::json body{{"name", name}};
  if (!description.empty()) body["description"] = description;
  body["folder"] = nlohmann::json::object();
  const nlohmann::json answer =
      Perform("POST", DriveItemComposeUrl(DriveOf(driveId), parent, "/children"), body);
  auto folder = std::make_unique<TElOneDriveFolder>(this);
  folder->DriveId = driveId;
  folder->Load(answer, false);
  return folder;
}

std::unique_ptr<TElOneDriveFolder> TElOneDriveDataStorage::CreateFolder(const TElOneDriveFolder& parent,
                                                                        const std::string& name,
                                                                        const std::string& description) {
  return DriveItemCreate(parent.DriveId, parent.id(), description, name);
}

// An empty file is created through DSRawWriteObject as one PUT of zero bytes to the parent's name;
// an empty name is refused first.
std::unique_ptr<TElOneDriveFile> TElOneDriveDataStorage::CreateFile(const TElOneDriveFolder& parent,
                                                                    const std::string& name) {
  if (name.empty()) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  TElOneDriveCreateParams params;
  params.DriveId = parent.DriveId;
  params.ItemId = parent.id();
  params.Name = name;
  params.ReturnObject = true;
  MemoryStream empty;
  DSRawWriteObject(empty, {}, {}, &params);
  return std::move(params.Created);
}

// Sends a PATCH that carries only the new name. The record, when given, is reloaded from the
// answer.
void TElOneDriveDataStorage::DriveItemUpdate(const std::string& driveId, const std::string& item,
                                             const std::string& newName, TElOneDriveDataStorageObject* record) {
  const nlohmann::json answer = Perform(
      "PATCH", DriveItemComposeUrl(DriveOf(driveId), item), nlohmann::json{{"name", newName}});
  if (record) record->Load(answer, true);
}

// An empty newName keeps the current name. An empty targetDriveId leaves driveId out of
// parentReference.
void TElOneDriveDataStorage::DriveItemMove(const std::string& driveId, const std::string& item,
                                           const std::string& newName, const std::string& targetId,
                                           const std::string& targetDriveId, TElOneDriveDataStorageObject* record) {
  nlohmann::json body = nlohmann::json::object();
  if (!newName.empty()) body["name"] = newName;
  nlohmann::json parent = nlohmann::json::object();
  if (!targetDriveId.empty()) parent["driveId"] = targetDriveId;
  parent["id"] = targetId;
  body["parentReference"] = parent;
  const nlohmann::json answer =
      Perform("PATCH", DriveItemComposeUrl(DriveOf(driveId), item), body);
  if (record) record->Load(answer, false);
}

void TElOneDriveDataStorage::Rename(TElOneDriveDataStorageObject& record, const std::string& newName) {
  DriveItemUpdate(record.DriveId, record.id(), newName, &record);
}

void TElOneDriveDataStorage::Move(TElOneDriveDataStorageObject& record, const TElOneDriveFolder& target) {
  DriveItemMove(record.DriveId, record.id(), {}, target.id(), target.DriveId, &record);
}

// DELETE usually answers with no body, so an empty answer is accepted.
void TElOneDriveDataStorage::DriveItemDelete(const std::string& driveId, const std::string& item) {
  Perform("DELETE", DriveItemComposeUrl(DriveOf(driveId), item), std::nullopt, true);
}

// A null object is a no-op. After a successful delete the caller's pointer is reset; when the
// delete raises, the pointer is kept.
void TElOneDriveDataStorage::DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object, DataStorageRecord*) {
  if (!object) return;
  auto* record = dynamic_cast<TElOneDriveDataStorageObject*>(object.get());
  if (!record) Raise(OneDriveMessages::BadParameters, OneDriveErrorCodes::BadParameters);
  DoOperationStart(TSBDataStorageOperation::dsoDelete);
  DriveItemDelete(record->DriveId, record->id());
  DoOperationFinish(TSBDataStorageOperation::dsoDelete);
  object.reset();
}

bool TElOneDriveDataStorage::DSIsFeatureSupported(int feature) {
  return feature == 0 || feature == 1 || (feature >= 4 && feature <= 7);
}

void TElOneDriveDataStorage::DSRawCopyObject(DataStorageRecord*, DataStorageRecord*) {
  // The explorer never copies on the service.
  Raise(OneDriveMessages::UnsupportedOperation, OneDriveErrorCodes::UnsupportedOperation);
}

// No security metadata is kept on this service. Both accessors raise, and DSRawWriteObject refuses
// any that is given.
bool TElOneDriveDataStorage::DSGetSecMetadata(DataStorageRecord*, ByteArray&) {
  Raise(OneDriveMessages::UnsupportedOperation, OneDriveErrorCodes::UnsupportedOperation);
}

void TElOneDriveDataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) {
  Raise(OneDriveMessages::UnsupportedOperation, OneDriveErrorCodes::UnsupportedOperation);
}

}  // namespace vandrel
