/*
 * Drives the Google Drive v3 REST interface for metadata, listings, uploads and downloads. A
 * single JsonRestCall, built on first use around HTTPClient, carries hooks that decode error
 * bodies, pick retries or a token refresh, and follow page tokens. Call and Send check the access
 * token before each request. Uploads go through a resumable session: FileInsert or FileUpdate
 * opens it, its URL lives on the file record, and Write runs ResumableSession through
 * RunChunkedUpload. DecodeError stores the last error answer, and RaiseCallError reads it back to
 * build the thrown error.
 */
#include "storage/gdrive/GoogleDriveDataStorage.h"

#include <algorithm>
#include <utility>

#include "storage/BearerTokens.h"
#include "storage/ChunkedUpload.h"
#include "storage/PercentEncoding.h"
#include "storage/StorageLog.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {
namespace {

// Section name under which base addresses and the build-time client ID and secret are looked up.
constexpr const char* kSection = "GoogleDrive";
// A token this close to its expiry is renewed before it is sent.

[[noreturn]] void Raise(const char* message, int code, int supplementary = 0) {
  // Always throws; the supplementary code defaults to 0.
  throw EElGoogleDriveDataStorageError(message, code, supplementary);
}

[[noreturn]] void RaiseResume(const std::string& reason, int supplementary = GoogleDriveErrorCodes::ResumeFailedDetail) {
  // The reason is appended to the ResumeFailed message text.
  throw EElGoogleDriveDataStorageError(std::string(GoogleDriveMessages::ResumeFailed) + reason,
                                       GoogleDriveErrorCodes::ResumeFailed, supplementary);
}

// Shared by the SafeToRepeat and Classify hooks, which treat a 403 with these reasons as
// retryable.
bool IsRateLimit(const std::string& reason) { return reason == "rateLimitExceeded" || reason == "userRateLimitExceeded"; }

// The offset after the last byte a "Range" answer confirms ("bytes=0-524287" -> 524288).
std::int64_t OffsetAfterRange(const std::string& range) {
  auto at = range.find('-');
  // Without a "-", the number is taken after the first space instead.
  if (at == std::string::npos) at = range.find(' ');
  if (at == std::string::npos) RaiseResume("invalid Range field format \"" + range + "\"");
  const std::string rest = range.substr(at + 1);
  const std::string number(TrimWhitespace(rest));
  std::size_t used = 0;
  long long last = -1;
  try {
    last = std::stoll(number, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The used-length check rejects trailing text such as "12x", and last < 0 rejects negative
  // values, so only a whole non-negative integer passes.
  if (number.empty() || used != number.size() || last < 0)
    RaiseResume("invalid integer in Range field \"" + range + "\"");
  return last + 1;
}

// Either status means the upload finished and the body holds the file's metadata.
bool Completed(int status) { return status == 200 || status == 201; }

nlohmann::json ParseAnswer(const std::string& body) {
  // A body that is only whitespace is reported as an empty answer, not as invalid JSON.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos)
    Raise(GoogleDriveMessages::EmptyAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  // Parsing without exceptions yields a discarded value on bad JSON; that case, like any
  // non-object, is reported as InvalidAnswer.
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object())
    Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  return answer;
}

// The service's own words for an error answer, else the reason phrase.
std::string AnswerText(const PipelineAnswer& answer) {
  const nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
  if (IsGoogleDriveErrorDocument(json)) {
    const auto message = json["error"].find("message");
    // The message is used only when it is a string; otherwise the HTTP reason phrase is returned.
    if (message != json["error"].end() && message->is_string()) return message->get<std::string>();
  }
  return answer.Reason;
}

// An empty callback, so progress checks in Write skip reporting.
TSBDataStorageProgressFunc NoProgress() { return {}; }

}  // namespace

// Wraps text in single quotes and escapes backslash and single quote with a backslash: O'Neil
// becomes 'O\'Neil'.
std::string GoogleDriveQueryString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string GoogleDriveChildrenQuery(const std::string& folderId, const std::optional<std::string>& name,
                                     bool foldersOnly) {
  // Example: folder "abc" with name "x" and foldersOnly gives "'abc' in parents and name = 'x' and
  // mimeType = <folder type> and trashed = false".
  std::string query = GoogleDriveQueryString(folderId) + " in parents";
  if (name) query += " and name = " + GoogleDriveQueryString(*name);
  if (foldersOnly) query += " and mimeType = " + GoogleDriveQueryString(kGoogleDriveFolderMimeType);
  return query + " and trashed = false";
}

// One resumable upload session as the chunked-upload driver drives it.
class TElGoogleDriveDataStorage::ResumableSession final : public ChunkedUploadSession {
 public:
  // Holds references only, so the client and the file record must outlive the session. The session
  // URL and the fresh flag are read from and written to the record.
  ResumableSession(TElGoogleDriveDataStorage& client, TElGoogleDriveFile& record) : client_(client), record_(record) {}

  ChunkSizeRule ChunkSizes() const override {
    ChunkSizeRule rule;
    // Chunks are whole multiples of the unit because the chunk size is; below the threshold the
    // content goes whole in one request, whatever its length.
    rule.Alignment = 1;
    rule.Size = [chunk = client_.chunkSize_, threshold = client_.threshold_](std::int64_t, std::int64_t total) {
      // With a known total below the threshold the whole content is one chunk: a total of 1000
      // gives 1000, and 0 gives 1. An unknown total (-1) or one at or above the threshold uses the
      // configured chunk size.
      return total >= 0 && total < threshold ? std::max<std::int64_t>(total, 1) : chunk;
    };
    return rule;
  }

  std::int64_t Begin(std::int64_t total) override {
    total_ = total;
    // A session just opened holds nothing, so the upload starts at 0 without a query. A reused
    // session is asked how much it already holds, and the upload resumes from there.
    if (record_.UploadSessionFresh) return 0;
    return Confirmed();
  }

  std::int64_t PutChunk(UploadChunk& chunk, const ChunkPlace& place) override {
    // The pipeline's attempt count bounds the retries of one chunk; it is at least 1.
    const int attempts = std::max(1, client_.Api().Pipeline().Policy().Attempts);
    for (int attempt = 1;; ++attempt) {
      // Each attempt rewinds the chunk, because a failed send may have consumed part of it.
      chunk.SetPosition(0);
      std::vector<std::string> headers;
      if (place.Length == 0) {
        headers.push_back("Content-Range: bytes */" + std::to_string(place.Offset));
      } else if (place.Offset > 0 || !place.Last) {
        // Example: offset 0, length 262144, total 1000000 gives "bytes 0-262143/1000000". A total
        // still unknown before the last chunk is sent as "*".
        headers.push_back("Content-Range: bytes " + std::to_string(place.Offset) + "-" +
                          std::to_string(place.Offset + place.Length - 1) + "/" +
                          (place.Last || place.Total >= 0 ? std::to_string(place.Total) : std::string("*")));
      }
      // Cleared before sending, so a later Begin asks the session instead of assuming it holds
      // nothing.
      record_.UploadSessionFresh = false;
      std::optional<PipelineAnswer> answer;
      try {
        // The chunk is sent as not idempotent; repeats are decided here, by asking the session
        // what it kept.
        answer = client_.Send("PUT", record_.UploadSessionURL, std::move(headers), std::nullopt, false, &chunk,
                              place.Length);
      } catch (const EElHTTPSConnectionShutdownError& lost) {
        // Only a lost connection with attempts left is absorbed. The answer then stays empty, and
        // the session is queried below.
        if (lost.ErrorCode() != HttpsErrorCodes::ConnectionLost || attempt >= attempts) throw;
        StorageLog()->debug("An upload chunk at byte {} lost its connection; asking the session", place.Offset);
      }
      if (answer) {
        if (Completed(answer->Status)) {
          Complete(answer->Body);
          return place.Offset + place.Length;
        }
        if (answer->Status == 308) {
          const std::string range = answer->Header("Range");
          if (range.empty()) RaiseResume("no Range header field in server response");
          // A 308 means the session kept bytes up to the Range end. That offset can be below
          // offset + length, and the driver then resends from it.
          return OffsetAfterRange(range);
        }
        // A 4xx answer, or any failure on the last attempt, ends the upload; a 5xx answer with
        // attempts left goes on to ask the session.
        if (answer->Status < 500 || attempt >= attempts) RaiseChunkFailure(*answer);
        StorageLog()->debug("An upload chunk at byte {} was answered {}; asking the session", place.Offset,
                            answer->Status);
      }
      // The query itself can find the session completed, in which case Confirmed has already
      // loaded the record.
      const std::int64_t confirmed = Confirmed();
      if (completed_) return place.Offset + place.Length;
      // Nothing of the chunk was kept: it is sent again whole.
      if (confirmed != place.Offset) return confirmed;
    }
  }

  void Finish(std::int64_t total) override {
    // Nothing is sent when a chunk answer has already completed the session.
    if (completed_) return;
    // The source showed its end only after its last chunk went: the total completes the session.
    const PipelineAnswer answer = client_.Send(
        "PUT", record_.UploadSessionURL, {"Content-Range: bytes */" + std::to_string(total)}, std::nullopt, true);
    if (!Completed(answer.Status)) RaiseChunkFailure(answer);
    Complete(answer.Body);
  }

  void Abort() override {
    if (completed_ || record_.UploadSessionURL.empty()) return;
    // The URL is taken out of the record first, so a second Abort or a later write never reuses
    // the cancelled session.
    const std::string session = std::exchange(record_.UploadSessionURL, {});
    record_.UploadSessionFresh = false;
    // Cancelling the session drops what it holds; the service answers 499.
    try {
      client_.Send("DELETE", session, {}, std::nullopt, true);
    } catch (const std::exception& error) {
      // A failed cancel is only logged, so it does not hide the error that led to the abort.
      StorageLog()->warn("An upload session was not cancelled: {}", error.what());
    }
  }

  bool CanResume() const override { return true; }

  // Asks the session how many leading bytes it holds; a session that completed meanwhile loads
  // the record and counts as holding all.
  std::int64_t Confirmed() override {
    const PipelineAnswer answer = client_.Send(
        "PUT", record_.UploadSessionURL,
        {"Content-Range: bytes */" + (total_ >= 0 ? std::to_string(total_) : std::string("*"))}, std::nullopt, true);
    if (answer.Status == 308) {
      const std::string range = answer.Header("Range");
      // A 308 without a Range header means the session holds no bytes yet.
      return range.empty() ? 0 : OffsetAfterRange(range);
    }
    if (Completed(answer.Status)) {
      Complete(answer.Body);
      return total_;
    }
    const nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
    // Any other status raises either the service's own error document or a resume failure carrying
    // the HTTP status text.
    if (IsGoogleDriveErrorDocument(json)) throw EElGoogleDriveServerError(answer.Status, json);
    RaiseResume(GoogleDriveStatusMessage(GoogleDriveMessages::ContentRequestFailed, answer.Status, answer.Reason),
                GoogleDriveErrorCodes::HTTPRequestFailed);
  }

  [[noreturn]] void RaiseFault(ChunkedUploadFault fault, const std::string& detail) override {
    // Cancellation by the caller becomes the client's Interrupted error, and an unconfirmed chunk
    // becomes a resume failure; other faults go to the base behaviour.
    if (fault == ChunkedUploadFault::Interrupted) client_.RaiseInterrupted();
    if (fault == ChunkedUploadFault::Unconfirmed) RaiseResume(detail);
    ChunkedUploadSession::RaiseFault(fault, detail);
  }

 private:
  void Complete(const std::string& body) {
    // The record is loaded from the final answer, and the flag stops Finish and Abort from
    // touching the finished session.
    record_.Load(ParseAnswer(body), true);
    completed_ = true;
  }

  [[noreturn]] void RaiseChunkFailure(const PipelineAnswer& answer) {
    // A non-blank body is raised as the service's error; an empty one becomes UploadNotCompleted,
    // with the HTTP status as the supplementary code.
    if (answer.Body.find_first_not_of(" \t\r\n") != std::string::npos)
      RaiseGoogleDriveServerError(answer.Status, answer.Body);
    throw EElGoogleDriveDataStorageError(
        GoogleDriveStatusMessage(GoogleDriveMessages::UploadNotCompleted, answer.Status, answer.Reason),
        GoogleDriveErrorCodes::UploadNotCompleted, answer.Status);
  }

  TElGoogleDriveDataStorage& client_;
  TElGoogleDriveFile& record_;
  std::int64_t total_ = -1;
  bool completed_ = false;
};

TElGoogleDriveDataStorage::TElGoogleDriveDataStorage(TElHTTPSClient* httpClient) : HTTPClient(httpClient) {}

TElGoogleDriveDataStorage::~TElGoogleDriveDataStorage() = default;

void TElGoogleDriveDataStorage::SetChunkedUploadChunkSize(std::int64_t value) {
  // Setting the current value again returns before validation. Otherwise the size must be a
  // positive whole multiple of kChunkUnit.
  if (value == chunkSize_) return;
  if (value < kChunkUnit || value % kChunkUnit != 0)
    Raise(GoogleDriveMessages::ChunkSize, GoogleDriveErrorCodes::BadParameters);
  chunkSize_ = value;
}

void TElGoogleDriveDataStorage::SetChunkedUploadThreshold(std::int64_t value) {
  if (value == threshold_) return;
  // The threshold may not fall below the unit or the current chunk size, so raising both means
  // setting the chunk size first.
  if (value < kChunkUnit || value < chunkSize_)
    Raise(GoogleDriveMessages::ChunkThreshold, GoogleDriveErrorCodes::BadParameters);
  threshold_ = value;
}

void TElGoogleDriveDataStorage::SetCredentials(const ServiceCredentials& credentials) {
  // The three token fields are filled from the credentials through a BearerTokens view.
  BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Load(credentials);
}

ServiceCredentials TElGoogleDriveDataStorage::Credentials() const {
  return BearerTokenRecord(TServiceCode::GoogleDrive, AccessToken, RefreshToken, AccessTokenExpiration);
}

JsonRestCall& TElGoogleDriveDataStorage::Api() {
  // A missing transport fails before any request is built.
  if (!HTTPClient) Raise(GoogleDriveMessages::NoTransport, GoogleDriveErrorCodes::HTTPClientNotFound);
  // The call object is built once and rebuilt only when HTTPClient points to a different
  // transport.
  if (!api_ || apiClient_ != HTTPClient) {
    JsonServiceHooks hooks;
    hooks.DecodeError = [this](const PipelineAnswer& answer) { return DecodeError(answer); };
    hooks.Classify = [this](const PipelineAnswer& answer, const ServiceError& error) {
      return Classify(answer, error);
    };
    // The service refuses these before it carries anything out.
    hooks.SafeToRepeat = [](const PipelineAnswer& answer, const ServiceError& error) {
      return answer.Status == 401 || answer.Status == 429 || (answer.Status == 403 && IsRateLimit(error.Code));
    };
    hooks.NextPageToken = [](const nlohmann::json& page) -> std::optional<std::string> {
      // A missing or non-string token ends the paging.
      const auto token = page.find("nextPageToken");
      if (token == page.end() || !token->is_string()) return std::nullopt;
      return token->get<std::string>();
    };
    hooks.RequestPage = [](JsonRequest& request, const std::string& token) {
      auto& query = request.Query;
      // An existing pageToken is replaced, so a request that began from a given token moves on.
      // Without one, the token is put first in the query.
      const auto found = std::find_if(query.begin(), query.end(), [](const auto& item) { return item.first == "pageToken"; });
      if (found != query.end()) {
        found->second = token;
      } else {
        query.insert(query.begin(), {"pageToken", token});
      }
    };
    api_ = std::make_unique<JsonRestCall>(*HTTPClient, JsonRestCall::BaseAddressSetting(kSection, "ApiHost"),
                                          std::move(hooks));
    apiClient_ = HTTPClient;
    RequestPipeline& pipeline = api_->Pipeline();
    // The signer reads AccessToken each time, so a renewed token is used on the next attempt.
    pipeline.Sign = RequestPipeline::BearerSigner([this] { return AccessToken; });
    pipeline.RefreshCredentials = [this] { RenewAccessToken(); };
  }
  return *api_;
}

ServiceError TElGoogleDriveDataStorage::DecodeError(const PipelineAnswer& answer) {
  // The status and body are kept, so RaiseCallError can rebuild the service's error after the
  // engine has thrown its own.
  lastErrorStatus_ = answer.Status;
  lastErrorBody_ = answer.Body;
  const nlohmann::json json = nlohmann::json::parse(answer.Body, nullptr, false);
  // A body that is not the service's error document decodes to an empty error.
  if (!IsGoogleDriveErrorDocument(json)) return {};
  const EElGoogleDriveServerError error(answer.Status, json);
  return {error.Code(), error.Description()};
}

FailureAction TElGoogleDriveDataStorage::Classify(const PipelineAnswer& answer, const ServiceError& error) const {
  // A 401 leads to a token refresh only when a refresh token exists.
  if (answer.Status == 401 && !RefreshToken.empty()) return FailureAction::RefreshCredentials;
  // Transient statuses and every 5xx are retried; a 403 is retried only for the rate-limit
  // reasons, and everything else is final.
  if (IsTransientStatus(answer.Status) || answer.Status >= 500) return FailureAction::Retry;
  if (answer.Status == 403 && IsRateLimit(error.Code)) return FailureAction::Retry;
  return FailureAction::Final;
}

void TElGoogleDriveDataStorage::EnsureToken() {
  // Renewal happens ahead of a request when BearerTokenDue says the token is due; otherwise the
  // current token is kept.
  if (BearerTokenDue(AccessToken, RefreshToken, AccessTokenExpiration, std::chrono::system_clock::now()))
    RenewAccessToken();
}

void TElGoogleDriveDataStorage::RenewAccessToken() {
  JsonRestCall& api = Api();
  // A refused refresh token raises the engine's server error ("invalid_grant") from here.
  if (!BearerTokens{AccessToken, RefreshToken, AccessTokenExpiration}.Renew(
          JsonRestCall::BaseAddressSetting(kSection, "AccountsHost") + "/o/oauth2/token",
          ClientID.empty() ? BuildConfig::Value(kSection, "ClientId") : ClientID,
          ClientSecret.empty() ? BuildConfig::Value(kSection, "ClientSecret") : ClientSecret, api.Pipeline(),
          TServiceCode::GoogleDrive, OnTokenRenewed))
    Raise(GoogleDriveMessages::AuthorizationFailed, GoogleDriveErrorCodes::AuthorizationFailed);
}

std::string TElGoogleDriveDataStorage::ApiAddress(const std::string& path,
                                                  const std::vector<std::pair<std::string, std::string>>& query) {
  JsonRequest request;
  request.Path = path;
  request.Query = query;
  // Builds the full address on the API host without sending anything; used for upload and download
  // URLs.
  return Api().AddressOf(request);
}

void TElGoogleDriveDataStorage::RaiseCallError(const EJsonServiceError& error) {
  // An answer that is not valid JSON is reported as InvalidAnswer, with the engine's detail
  // attached.
  if (error.ErrorCode() == JsonRestErrorCodes::InvalidJson)
    throw EElGoogleDriveDataStorageError(WithDetail(GoogleDriveMessages::InvalidAnswer, error.what()),
                                         GoogleDriveErrorCodes::InvalidAnswer);
  // The body decoded last belongs to this error only when the statuses agree.
  if (lastErrorStatus_ != error.Status()) lastErrorBody_.clear();
  RaiseGoogleDriveServerError(error.Status(), lastErrorBody_);
}

nlohmann::json TElGoogleDriveDataStorage::Call(const JsonRequest& request, bool emptyAllowed) {
  JsonRestCall& api = Api();
  // The token is checked before each call, after Api() has made sure a transport exists.
  EnsureToken();
  nlohmann::json answer;
  try {
    answer = api.Call(request);
  } catch (const EJsonServiceError& error) {
    RaiseCallError(error);
  }
  // An empty answer is accepted only where the caller allows it, as a delete does.
  if (answer.is_null()) {
    if (!emptyAllowed) Raise(GoogleDriveMessages::EmptyAnswer, GoogleDriveErrorCodes::InvalidAnswer);
    return answer;
  }
  if (!answer.is_object()) Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
  return answer;
}

PipelineAnswer TElGoogleDriveDataStorage::Send(const std::string& method, const std::string& address,
                                               std::vector<std::string> headers,
                                               const std::optional<nlohmann::json>& body, bool idempotent,
                                               Stream* payload, std::int64_t payloadLength) {
  JsonRestCall& api = Api();
  EnsureToken();
  PipelineRequest request;
  request.Method = method;
  request.Url = address;
  request.Headers = std::move(headers);
  request.Idempotent = idempotent;
  // The local stream must outlive the Send call, since the request points at it.
  MemoryStream json(body ? body->dump() : std::string());
  // Precedence: a JSON body, then a payload stream with its explicit length. A PUT or POST without
  // either still gets an empty body, and other methods send none.
  if (body) {
    request.ContentType = "application/json; charset=UTF-8";
    request.Body = &json;
  } else if (payload) {
    request.Body = payload;
    request.BodyLength = payloadLength;
  } else if (method == "PUT" || method == "POST") {
    request.Body = &json;  // an empty body, sent with its length
  }
  // The answer is returned whatever its status; each caller checks it.
  return api.Pipeline().Send(request).Answer;
}

void TElGoogleDriveDataStorage::RaiseInterrupted() const {
  throw EElGoogleDriveDataStorageError(DataStorageMessages::Interrupted, GoogleDriveErrorCodes::Interrupted);
}

void TElGoogleDriveDataStorage::Abort() {
  // Aborting without a transport does nothing.
  if (HTTPClient) HTTPClient->Abort();
}

// --- Account and metadata

std::unique_ptr<TElGoogleDriveAccountInfo> TElGoogleDriveDataStorage::GetAccountInfo() {
  JsonRequest request;
  request.Path = "/drive/v3/about";
  request.Query = {{"fields", "*"}};
  auto account = std::make_unique<TElGoogleDriveAccountInfo>();
  account->Load(Call(request));
  return account;
}

std::unique_ptr<TElGoogleDriveDataStorageObject> TElGoogleDriveDataStorage::AcquireObject(const std::string& id) {
  TElGoogleDriveAcquireParams params;
  params.ID = id;
  auto record = DSAcquireObject(&params);
  // Narrows DSAcquireObject's result to the Google Drive record type without a check.
  return std::unique_ptr<TElGoogleDriveDataStorageObject>(static_cast<TElGoogleDriveDataStorageObject*>(record.release()));
}

std::unique_ptr<TElCustomDataStorageObject> TElGoogleDriveDataStorage::DSAcquireObject(DataStorageRecord* params) {
  TElGoogleDriveAcquireParams settings;
  if (params) {
    // Parameters of any other type are refused. Null parameters acquire the root with every field.
    const auto* given = dynamic_cast<const TElGoogleDriveAcquireParams*>(params);
    if (!given) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
    settings.ID = given->ID;
    settings.Fields = given->Fields;
  }
  DoOperationStart(TSBDataStorageOperation::dsoReadInfo);
  JsonRequest request;
  // An empty ID means the root; an empty field list asks for "*".
  request.Path = "/drive/v3/files/" + PercentEncode(settings.ID.empty() ? "root" : settings.ID);
  request.Query = {{"fields", settings.Fields.empty() ? "*" : settings.Fields}};
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  const nlohmann::json answer = Call(request);
  DoOperationFinish(TSBDataStorageOperation::dsoReadInfo);
  return CreateDataObject(this, answer);
}

void TElGoogleDriveDataStorage::ListPages(TElGoogleDriveListParams& params,
                                          const std::function<void(TElDataStorageObjectList& page)>& onPage) {
  DoOperationStart(TSBDataStorageOperation::dsoList);
  JsonRequest request;
  request.Path = "/drive/v3/files";
  // A positive PageSize on the parameters wins over ListPageSize. A resulting size of zero or
  // below sends no pageSize at all.
  const int pageSize = params.PageSize > 0 ? params.PageSize : ListPageSize;
  if (pageSize > 0) request.Query.emplace_back("pageSize", std::to_string(pageSize));
  if (!params.PageToken.empty()) request.Query.emplace_back("pageToken", params.PageToken);
  if (!params.Query.empty()) request.Query.emplace_back("q", params.Query);
  if (params.IncludeTeamDriveItems) request.Query.emplace_back("includeTeamDriveItems", "true");
  if (!params.TeamDriveId.empty()) {
    request.Query.emplace_back("corpora", "teamDrive");
    request.Query.emplace_back("teamDriveId", params.TeamDriveId);
  }
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  request.Query.emplace_back("fields", params.Fields.empty() ? "*" : params.Fields);

  const auto takePage = [&](const nlohmann::json& page) {
    if (!page.is_object()) Raise(GoogleDriveMessages::InvalidAnswer, GoogleDriveErrorCodes::InvalidAnswer);
    TElDataStorageObjectList list;
    // Non-object items are skipped, and items that fail to become records are logged and skipped,
    // so one bad entry does not end the listing.
    if (const auto files = page.find("files"); files != page.end() && files->is_array()) {
      for (const nlohmann::json& resource : *files) {
        if (!resource.is_object()) continue;
        try {
          list.Add(CreateDataObject(this, resource));
        } catch (const std::exception& error) {
          StorageLog()->debug("A listed item was left out: {}", error.what());
        }
      }
    }
    onPage(list);
  };

  // With an explicit PageSize only one page is fetched, and NextPageToken (empty at the end) is
  // left for the caller to pass back as PageToken. Otherwise every page is followed through the
  // paging hooks.
  if (params.PageSize > 0) {
    const nlohmann::json page = Call(request);
    const auto token = page.find("nextPageToken");
    params.NextPageToken = token != page.end() && token->is_string() ? token->get<std::string>() : std::string();
    takePage(page);
  } else {
    JsonRestCall& api = Api();
    // ForEachPage bypasses Call, so the token check and the error mapping are repeated here.
    EnsureToken();
    try {
      api.ForEachPage(request, takePage);
    } catch (const EJsonServiceError& error) {
      RaiseCallError(error);
    }
  }
  DoOperationFinish(TSBDataStorageOperation::dsoList);
}

void TElGoogleDriveDataStorage::DSList(DataStorageRecord* params, TElDataStorageObjectList& target) {
  TElGoogleDriveListParams fallback;
  fallback.Query = "trashed = false";
  // Null parameters list every item not in the trash; parameters of any other type are refused.
  auto* settings = params ? dynamic_cast<TElGoogleDriveListParams*>(params) : &fallback;
  if (!settings) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  ListPages(*settings, [&target](TElDataStorageObjectList& page) {
    // Records move from the page into the target.
    for (std::size_t i = 0; i < page.Count(); ++i) target.Add(page[i]->Clone());
  });
}

void TElGoogleDriveDataStorage::ListObjects(const std::string& folderId, TElDataStorageObjectList& list) {
  TElGoogleDriveListParams params;
  // An empty folder ID lists the root's children.
  params.Query = GoogleDriveChildrenQuery(folderId.empty() ? "root" : folderId);
  DSList(&params, list);
}

void TElGoogleDriveDataStorage::ListFolders(const std::string& folderId, TElDataStorageObjectList& list) {
  TElGoogleDriveListParams params;
  params.Query = GoogleDriveChildrenQuery(folderId.empty() ? "root" : folderId, std::nullopt, true);
  DSList(&params, list);
}

std::unique_ptr<TElGoogleDriveFolder> TElGoogleDriveDataStorage::CreateFolder(const std::string& parentId,
                                                                            const std::string& name,
                                                                            const std::string& description) {
  // The folder gets exactly one parent, the root when no parent is given. A description is sent
  // only when not empty.
  nlohmann::json body{{"name", name}, {"mimeType", kGoogleDriveFolderMimeType},
                      {"parents", {parentId.empty() ? "root" : parentId}}};
  if (!description.empty()) body["description"] = description;
  JsonRequest request;
  request.Method = "POST";
  request.Path = "/drive/v3/files";
  request.Query = {{"fields", "*"}};
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  request.Body = std::move(body);
  auto folder = std::make_unique<TElGoogleDriveFolder>(this);
  folder->Load(Call(request), false);
  return folder;
}

void TElGoogleDriveDataStorage::Rename(TElGoogleDriveDataStorageObject& record, const std::string& newName) {
  // When the name is unchanged, no request is sent.
  if (newName == record.name) return;
  JsonRequest request;
  request.Method = "PATCH";
  request.Path = "/drive/v3/files/" + PercentEncode(record.id);
  request.Query = {{"fields", "*"}};
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  request.Body = nlohmann::json{{"name", newName}};
  request.Idempotent = true;  // the same name twice is the same change
  record.Load(Call(request), true);
}

void TElGoogleDriveDataStorage::Move(TElGoogleDriveDataStorageObject& record, const std::string& targetFolderId) {
  std::string oldParents;
  // Current parents are joined with commas: {"a","b"} gives "a,b".
  for (const std::string& parent : record.parents) oldParents += (oldParents.empty() ? "" : ",") + parent;
  JsonRequest request;
  request.Method = "PATCH";
  request.Path = "/drive/v3/files/" + PercentEncode(record.id);
  request.Query = {{"fields", "*"}};
  // When the record lists no parents, no parent change is asked for, though the request is still
  // sent.
  if (!oldParents.empty()) {
    request.Query.emplace_back("removeParents", oldParents);
    request.Query.emplace_back("addParents", targetFolderId.empty() ? "root" : targetFolderId);
  }
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  request.Body = nlohmann::json::object();
  request.Idempotent = true;  // once moved, the same parents again change nothing
  record.Load(Call(request), true);
}

void TElGoogleDriveDataStorage::Delete(TElGoogleDriveDataStorageObject& record) {
  // A record without an ID is refused here; DSDeleteObject only releases such records.
  if (record.id.empty()) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  DoOperationStart(TSBDataStorageOperation::dsoDelete);
  JsonRequest request;
  request.Method = "DELETE";
  request.Path = "/drive/v3/files/" + PercentEncode(record.id);
  if (UseTeamDrives) request.Query.emplace_back("supportsTeamDrives", "true");
  // The delete answer may be empty, so Call is told to allow that.
  Call(request, true);
  DoOperationFinish(TSBDataStorageOperation::dsoDelete);
}

void TElGoogleDriveDataStorage::DSDeleteObject(std::unique_ptr<TElCustomDataStorageObject>& object,
                                               DataStorageRecord*) {
  auto* record = dynamic_cast<TElGoogleDriveDataStorageObject*>(object.get());
  if (!record) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  // A record without an ID is only dropped locally. The pointer is reset once the delete has
  // succeeded.
  if (!record->id.empty()) Delete(*record);
  object.reset();
}

bool TElGoogleDriveDataStorage::DSIsFeatureSupported(int feature) {
  return feature == 0 || feature == 1 || (feature >= 4 && feature <= 7);
}

bool TElGoogleDriveDataStorage::DSGetSecMetadata(DataStorageRecord*, ByteArray&) {
  // Security metadata is never supported, so this always throws.
  Raise(GoogleDriveMessages::NotExecutable, GoogleDriveErrorCodes::UnsupportedOperation);
}

void TElGoogleDriveDataStorage::DSSetSecMetadata(DataStorageRecord*, const ByteArray&) {
  Raise(GoogleDriveMessages::NotExecutable, GoogleDriveErrorCodes::UnexpectedKind);
}

// --- Content

std::string TElGoogleDriveDataStorage::FileInsert(const TElGoogleDriveCreateParams& params) {
  nlohmann::json body{{"name", params.Name}};
  if (!params.Description.empty()) body["description"] = params.Description;
  if (!params.MimeType.empty()) body["mimeType"] = params.MimeType;
  if (!params.Parents.empty()) body["parents"] = params.Parents;
  if (params.Starred) body["starred"] = true;
  std::vector<std::pair<std::string, std::string>> query{{"uploadType", "resumable"}};
  if (UseTeamDrives) query.emplace_back("supportsTeamDrives", "true");
  // Opening a session creates nothing yet: it may be asked for again.
  const PipelineAnswer answer = Send("POST", ApiAddress("/upload/drive/v3/files", query), {}, body, true);
  if (answer.Status != 200) RaiseGoogleDriveServerError(answer.Status, answer.Body);
  std::string session = answer.Header("Location");
  if (session.empty()) Raise(GoogleDriveMessages::NoSession, GoogleDriveErrorCodes::NoCreateSession);
  return session;
}

std::string TElGoogleDriveDataStorage::FileUpdate(const std::string& id) {
  std::vector<std::pair<std::string, std::string>> query{{"uploadType", "resumable"}};
  if (UseTeamDrives) query.emplace_back("supportsTeamDrives", "true");
  query.emplace_back("fields", "*");
  nlohmann::json body = nlohmann::json::object();
  // viewedByMeTime is sent only when UpdateViewedDateOnWrite is set; otherwise the metadata body
  // is empty.
  if (UpdateViewedDateOnWrite) body["viewedByMeTime"] = FormatIso8601(std::chrono::system_clock::now(), true);
  const PipelineAnswer answer =
      Send("PATCH", ApiAddress("/upload/drive/v3/files/" + PercentEncode(id), query), {}, body, true);
  if (answer.Status != 200) RaiseGoogleDriveServerError(answer.Status, answer.Body);
  std::string session = answer.Header("Location");
  if (session.empty()) Raise(GoogleDriveMessages::NoSession, GoogleDriveErrorCodes::NoUpdateSession);
  return session;
}

std::unique_ptr<TElGoogleDriveFile> TElGoogleDriveDataStorage::CreateFile(const std::string& parentId,
                                                                        const std::string& name) {
  TElGoogleDriveCreateParams params;
  params.Name = name;
  params.Parents = {parentId.empty() ? "root" : parentId};
  MemoryStream empty;
  // The empty stream makes Write return at once, so the returned record has an open session but no
  // ID. DSReleaseObject later completes it with zero bytes.
  DSRawWriteObject(empty, {}, NoProgress(), &params);
  return std::move(params.Created);
}

void TElGoogleDriveDataStorage::DSRawWriteObject(Stream& source, const ByteArray& securityMetadata,
                                                 const TSBDataStorageProgressFunc& progress,
                                                 DataStorageRecord* params) {
  // Security metadata is refused. `params` is either an existing file record to overwrite or
  // create parameters for a new file.
  if (!securityMetadata.empty()) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  if (auto* record = dynamic_cast<TElGoogleDriveDataStorageObject*>(params)) {
    auto* file = dynamic_cast<TElGoogleDriveFile*>(record);
    // The folder check comes first, so folders get their own error; other non-file records are
    // unsupported.
    if (dynamic_cast<TElGoogleDriveFolder*>(record))
      Raise(GoogleDriveMessages::WriteFolder, GoogleDriveErrorCodes::WrongObjectClass);
    if (!file) Raise(DataStorageMessages::UnsupportedOperation, GoogleDriveErrorCodes::UnsupportedOperation);
    Write(*file, source, progress);
    return;
  }
  auto* create = dynamic_cast<TElGoogleDriveCreateParams*>(params);
  if (!create) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  auto file = std::make_unique<TElGoogleDriveFile>(this);
  file->UploadSessionURL = FileInsert(*create);
  file->UploadSessionFresh = true;
  file->name = create->Name;
  file->description = create->Description;
  file->mimeType = create->MimeType;
  file->starred = create->Starred;
  file->parents = create->Parents;
  // The created record is stored before the upload, so the caller's parameters hold it even when
  // Write throws.
  create->Created = std::move(file);
  Write(*create->Created, source, progress);
}

void TElGoogleDriveDataStorage::Write(TElGoogleDriveFile& record, Stream& source,
                                      const TSBDataStorageProgressFunc& progress) {
  // Nothing to send keeps the session open (a file made for content that follows later).
  try {
    const std::int64_t size = source.Size();
    // Example: size 100 at position 100 leaves nothing to send. An existing file then only gets an
    // update session opened, for content that follows later.
    if (size >= 0 && size <= source.Position()) {
      if (record.UploadSessionURL.empty() && !record.id.empty()) {
        record.UploadSessionURL = FileUpdate(record.id);
        record.UploadSessionFresh = true;
      }
      return;
    }
  } catch (const EStreamError&) {
    // a source that cannot tell its size is read to its end
  }
  // A file without a session, including a new upload to an existing ID, opens an update session
  // first.
  if (record.UploadSessionURL.empty()) {
    record.UploadSessionURL = FileUpdate(record.id);
    record.UploadSessionFresh = true;
  }
  DoOperationStart(TSBDataStorageOperation::dsoWrite);
  ResumableSession session(*this, record);
  // The chunk driver's progress is passed on as a write operation.
  RunChunkedUpload(session, source, [&progress](std::int64_t total, std::int64_t current, bool& cancel) {
    if (progress) progress(TSBDataStorageOperation::dsoWrite, total, current, cancel);
  });
  DoOperationFinish(TSBDataStorageOperation::dsoWrite);
}

void TElGoogleDriveDataStorage::FinishEmptySession(TElGoogleDriveFile& record) {
  if (record.UploadSessionURL.empty()) return;
  // Stating a total of 0 ends a session that never received bytes.
  const PipelineAnswer answer = Send("PUT", record.UploadSessionURL, {"Content-Range: bytes */0"}, std::nullopt, true);
  // An empty body counts as not completed, whatever the status, since the record could not be
  // loaded from it.
  if (answer.Body.find_first_not_of(" \t\r\n") == std::string::npos)
    throw EElGoogleDriveDataStorageError(
        GoogleDriveStatusMessage(GoogleDriveMessages::UploadNotCompleted, answer.Status, answer.Reason),
        GoogleDriveErrorCodes::UploadNotCompleted, answer.Status);
  if (!Completed(answer.Status)) RaiseGoogleDriveServerError(answer.Status, answer.Body);
  record.Load(ParseAnswer(answer.Body), true);
}

void TElGoogleDriveDataStorage::DSReleaseObject(std::unique_ptr<TElCustomDataStorageObject>& object) {
  // A file without an ID was created but never finished. Its session is completed before the base
  // release.
  if (auto* file = dynamic_cast<TElGoogleDriveFile*>(object.get()); file && file->id.empty())
    FinishEmptySession(*file);
  TElCustomDataStorage::DSReleaseObject(object);
}

void TElGoogleDriveDataStorage::ReadObject(TElGoogleDriveDataStorageObject& record, Stream& target,
                                           std::int64_t offset, std::int64_t length,
                                           const TSBDataStorageProgressFunc& progress) {
  if (dynamic_cast<TElGoogleDriveFolder*>(&record))
    Raise(GoogleDriveMessages::ReadFolder, GoogleDriveErrorCodes::WrongObjectClass);
  auto* file = dynamic_cast<TElGoogleDriveFile*>(&record);
  if (!file) Raise(GoogleDriveMessages::ReadDocument, GoogleDriveErrorCodes::WrongObjectClass);

  std::vector<std::string> headers;
  std::int64_t total = file->size;
  // Example: a file of size 100 read from offset 10 with length 0 asks "bytes=10-" and expects 90
  // bytes; offset 10 with length 5 asks "bytes=10-14". Without a positive offset or length, no
  // Range is sent and the total is the file size.
  if (offset > 0 || length > 0) {
    offset = std::max<std::int64_t>(0, offset);
    if (length <= 0) {
      length = file->size - offset;
      // An offset past the end of the file, with no length given, is refused.
      if (length < 0) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
      headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    } else {
      headers.push_back("Range: bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
    }
    total = length;
  }

  DoOperationStart(TSBDataStorageOperation::dsoRead);
  ProgressStream counted(target, nullptr, [&](std::int64_t done) {
    if (!progress) return;
    bool cancel = false;
    progress(TSBDataStorageOperation::dsoRead, total, done, cancel);
    // Cancelling from the callback stops the download with the Interrupted error.
    if (cancel) RaiseInterrupted();
  });
  JsonRestCall& api = Api();
  EnsureToken();
  PipelineRequest request;
  request.Url = ApiAddress("/drive/v3/files/" + PercentEncode(file->id), {{"fields", "*"}, {"alt", "media"}});
  request.Headers = std::move(headers);
  request.Output = &counted;
  const PipelineAnswer answer = api.Pipeline().Send(request).Answer;
  // Both a whole (200) and a partial (206) answer are accepted.
  if (answer.Status != 200 && answer.Status != 206)
    throw EElGoogleDriveDataStorageError(
        GoogleDriveStatusMessage(GoogleDriveMessages::ContentRequestFailed, answer.Status, AnswerText(answer)),
        GoogleDriveErrorCodes::HTTPRequestFailed, answer.Status);
  const std::string length_ = answer.Header("Content-Length");
  try {
    // The declared length is kept, or -1 when the header is missing or not a number.
    lastReadLength_ = length_.empty() ? -1 : std::stoll(length_);
  } catch (const std::exception&) {
    lastReadLength_ = -1;
  }
  DoOperationFinish(TSBDataStorageOperation::dsoRead);
}

void TElGoogleDriveDataStorage::DSRawReadBlock(Stream& target, const TSBDataStorageProgressFunc& progress,
                                               DataStorageRecord* params, std::int64_t offset, std::int64_t length) {
  // Here the parameters must be the record to read.
  auto* record = dynamic_cast<TElGoogleDriveDataStorageObject*>(params);
  if (!record) Raise(GoogleDriveMessages::BadParameters, GoogleDriveErrorCodes::BadParameters);
  ReadObject(*record, target, offset, length, progress);
}

void TElGoogleDriveDataStorage::DSRawReadObject(Stream& target, DataStorageRecord* params,
                                                const TSBDataStorageProgressFunc& progress) {
  // -1 for both offset and length reads the whole file without a Range header.
  DSRawReadBlock(target, progress, params, -1, -1);
}

}  // namespace vandrel
