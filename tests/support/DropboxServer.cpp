/*
 * Fakes the Dropbox HTTP API for tests on an httplib server run by a loopback thread. Each
 * endpoint in the constructor's table names its handler and the fields it allows and requires.
 * Every call goes through Serve, which counts it, checks the bearer token and injected failures,
 * and validates the JSON body or Dropbox-API-Arg header before the handler runs. Entries are keyed
 * by lower-cased path and hold display path, id, rev, size and optional content; list cursors,
 * upload sessions, codes and tokens sit beside them. Serve, Token and the test-facing methods that
 * touch this state take one mutex, and the private helpers run under it.
 */
#include "support/DropboxServer.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <utility>

#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"

namespace vandrel::test {
namespace {

using Type = nlohmann::json::value_t;

// Folds only ASCII A-Z; other bytes, including UTF-8 ones, stay as they are, so keys compare
// case-insensitively for ASCII letters only.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Cuts at the last slash: "/a/b" gives "/a", and "/a" gives "", the empty string that ends
// MakeParents' walk.
std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Returns the text after the last slash: "/a/b.txt" gives "b.txt".
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// 400 with the plain-text explanation the service gives for a malformed call.
void BadInput(httplib::Response& response, const std::string& function, const std::string& detail) {
  response.status = 400;
  response.set_content("Error in call to API function \"" + function + "\": " + detail, "text/plain; charset=utf-8");
}

// An endpoint's own error: {"error_summary": "a/b/", "error": {".tag": "a", "a": {".tag": "b"}}}.
void EndpointError(httplib::Response& response, int status, const std::vector<std::string>& tags) {
  // Nests from the innermost tag outward: {"path", "not_found"} first yields {".tag":
  // "not_found"}, then wraps it as {".tag": "path", "path": {...}}. The summary lists the tags
  // outermost first, here "path/not_found/.".
  nlohmann::json error = nlohmann::json::object();
  std::string summary;
  for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
    nlohmann::json level{{".tag", *tag}};
    if (!error.empty()) level[*tag] = error;
    error = level;
  }
  for (const std::string& tag : tags) summary += tag + "/";
  response.status = status;
  response.set_content(nlohmann::json{{"error_summary", summary + "."}, {"error", error}}.dump(), "application/json");
}

// Only the leading slash is checked; the root "/" passes here, so endpoints reject it separately.
bool IsPathField(const std::string& path) { return !path.empty() && path.front() == '/'; }

// What is wrong with an argument object's fields ("" when nothing): unknown, of the wrong type,
// or missing. A field typed `discarded` is left to the endpoint.
std::string FieldFault(const nlohmann::json& object, const std::map<std::string, Type>& allowed,
                       const std::set<std::string>& required, const std::string& where) {
  // Returns the first fault found, checking in this order: not an object, then each present field
  // against its allowed type, then the required fields. number_unsigned also takes any integer
  // value of zero or more, so a limit of 5 passes and -1 is the wrong type.
  if (!object.is_object()) return where + ": expected an object";
  for (const auto& [name, value] : object.items()) {
    const auto field = allowed.find(name);
    if (field == allowed.end()) return where + ": unknown field '" + name + "'";
    const bool matches = field->second == Type::discarded || value.type() == field->second ||
                         (field->second == Type::number_unsigned && value.is_number_integer() && value >= 0);
    if (!matches) return where + ": " + name + ": wrong type";
  }
  for (const std::string& name : required)
    if (!object.contains(name)) return where + ": missing required field '" + name + "'";
  return {};
}

// The fields of an upload's argument and of a finish's "commit".
const std::map<std::string, Type>& CommitFields() {
  // mode is typed discarded because Commit checks its string and tagged-object forms itself.
  static const std::map<std::string, Type> fields{{"path", Type::string},      {"mode", Type::discarded},
                                                  {"autorename", Type::boolean}, {"client_modified", Type::string},
                                                  {"mute", Type::boolean},       {"strict_conflict", Type::boolean}};
  return fields;
}

// 409 "incorrect_offset" with the offset the session is at; `lookup` wraps it as the finish does.
void IncorrectOffset(httplib::Response& response, std::int64_t correct, bool lookup) {
  // With lookup, the error is wrapped once more, giving {".tag": "lookup_failed", "lookup_failed":
  // {".tag": "incorrect_offset", "correct_offset": n}} and the summary
  // "lookup_failed/incorrect_offset/.".
  nlohmann::json error{{".tag", "incorrect_offset"}, {"correct_offset", correct}};
  std::string summary = "incorrect_offset/";
  if (lookup) {
    error = {{".tag", "lookup_failed"}, {"lookup_failed", error}};
    summary = "lookup_failed/" + summary;
  }
  response.status = 409;
  response.set_content(nlohmann::json{{"error_summary", summary + "."}, {"error", error}}.dump(), "application/json");
}

// Any byte of 0x80 or above fails, so UTF-8 names in the argument header are refused.
bool IsAscii(const std::string& text) {
  for (const unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// A timestamp as the service takes it: "2026-11-02T08:15:30Z", no fractions.
bool IsServiceTimestamp(const std::string& text) {
  // Each 'd' in the shape takes any digit, and every other character must match exactly; since the
  // length must match too, fractional seconds or a numeric offset fail.
  static const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  return true;
}

// Not an MD5: 64 hex digits, as the service's own content hash is.
std::string ContentHashOf(const std::string& content) {
  // Concatenates four rounds of std::hash over the round number prefixed to the content, writing
  // 16 hex digits per round, low nibble first, for 64 digits. The same content gives the same hash
  // within one build of the library.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash;
  for (std::size_t round = 0; round < 4; ++round) {
    std::size_t value = std::hash<std::string>{}(std::to_string(round) + content);
    for (int i = 0; i < 16; ++i, value >>= 4) hash += kHex[value & 15];
  }
  return hash;
}

}  // namespace

// The listing flags plus path make list_folder's fields; get_metadata takes those same fields
// without recursive, limit and include_mounted_folders.
DropboxServer::DropboxServer(std::string appKey, std::string appSecret, ServedAs servedAs)
    : appKey_(std::move(appKey)),
      appSecret_(std::move(appSecret)),
      servedAs_(std::move(servedAs)),
      server_(servedAs_.NewServer()) {
  const std::map<std::string, Type> listFlags{{"recursive", Type::boolean},
                                              {"include_media_info", Type::boolean},
                                              {"include_deleted", Type::boolean},
                                              {"include_has_explicit_shared_members", Type::boolean},
                                              {"include_mounted_folders", Type::boolean},
                                              {"limit", Type::number_unsigned}};
  auto listFields = listFlags;
  listFields["path"] = Type::string;
  const std::map<std::string, Type>& commitFields = CommitFields();
  auto metadataFields = listFields;
  metadataFields.erase("recursive");
  metadataFields.erase("limit");
  metadataFields.erase("include_mounted_folders");
  // Endpoints with a content handler take their argument in the Dropbox-API-Arg header, and the
  // upload ones take an octet-stream body. get_current_account and get_space_usage take no
  // arguments.
  const std::map<std::string, Endpoint> endpoints{
      {"/2/files/list_folder", {&DropboxServer::ListFolder, listFields, {"path"}}},
      {"/2/files/list_folder/continue",
       {&DropboxServer::ListFolderContinue, {{"cursor", Type::string}}, {"cursor"}}},
      {"/2/files/get_metadata", {&DropboxServer::GetMetadata, metadataFields, {"path"}}},
      {"/2/files/create_folder_v2",
       {&DropboxServer::CreateFolder, {{"path", Type::string}, {"autorename", Type::boolean}}, {"path"}}},
      {"/2/files/delete_v2", {&DropboxServer::DeleteEntry, {{"path", Type::string}}, {"path"}}},
      {"/2/files/move_v2",
       {&DropboxServer::MoveEntry,
        {{"from_path", Type::string},
         {"to_path", Type::string},
         {"allow_shared_folder", Type::boolean},
         {"autorename", Type::boolean},
         {"allow_ownership_transfer", Type::boolean}},
        {"from_path", "to_path"}}},
      {"/2/users/get_current_account", {&DropboxServer::CurrentAccount, {}, {}, false}},
      {"/2/users/get_space_usage", {&DropboxServer::SpaceUsage, {}, {}, false}},
      {"/2/files/upload",
       {nullptr, commitFields, {"path"}, true, &DropboxServer::Upload, true}},
      {"/2/files/upload_session/start",
       {nullptr, {{"close", Type::boolean}, {"session_type", Type::discarded}}, {}, true, &DropboxServer::SessionStart,
        true}},
      {"/2/files/upload_session/append_v2",
       {nullptr, {{"cursor", Type::object}, {"close", Type::boolean}}, {"cursor"}, true,
        &DropboxServer::SessionAppendV2, true}},
      {"/2/files/upload_session/finish",
       {nullptr, {{"cursor", Type::object}, {"commit", Type::object}}, {"cursor", "commit"}, true,
        &DropboxServer::SessionFinish, true}},
      {"/2/files/download", {nullptr, {{"path", Type::string}, {"rev", Type::string}}, {"path"}, false,
                             &DropboxServer::Download}},
  };
  // Each lambda copies its path and endpoint, since the table is a local that goes away when the
  // constructor returns.
  for (const auto& [path, endpoint] : endpoints) {
    server_->Post(path, [this, path = path, endpoint = endpoint](const httplib::Request& q, httplib::Response& r) {
      Serve(path, endpoint, q, r);
    });
  }
  // The token route bypasses Serve, so it needs no bearer token and FailNext never touches it.
  server_->Post("/oauth2/token", [this](const httplib::Request& q, httplib::Response& r) { Token(q, r); });
}

// Stopped before the members go: a call still being served uses them.
DropboxServer::~DropboxServer() { thread_.Stop(); }

// BaseUrl is meaningful only after this records the bound port.
void DropboxServer::Start() { port_ = thread_.Start(*server_, "the Dropbox server"); }

// Starts first so BaseUrl carries the real port, then points the app key, the secret and all three
// hosts at this server for any code reading BuildConfig.
void DropboxServer::StartAsConfiguredService() {
  Start();
  BuildConfig::Override("Dropbox", "AppKey", appKey_);
  BuildConfig::Override("Dropbox", "AppSecret", appSecret_);
  for (const char* host : {"ApiHost", "ContentHost", "WebHost"}) BuildConfig::Override("Dropbox", host, BaseUrl());
}

std::string DropboxServer::BaseUrl() const { return servedAs_.BaseUrl(port_); }

// Tokens, codes and entries share serial_, so a first IssueAccessToken gives "sl.access-1" and a
// following IssueRefreshToken gives "refresh-2".
std::string DropboxServer::IssueAccessToken() {
  const std::lock_guard lock(mutex_);
  return *accessTokens_.insert("sl.access-" + std::to_string(++serial_)).first;
}

std::string DropboxServer::IssueRefreshToken() {
  const std::lock_guard lock(mutex_);
  return *refreshTokens_.insert("refresh-" + std::to_string(++serial_)).first;
}

// The token moves to the expired set, so Serve answers expired_access_token for it instead of
// invalid_access_token.
void DropboxServer::ExpireAccessToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  accessTokens_.erase(token);
  expiredTokens_.insert(token);
}

// Later refresh grants with this token are refused; access tokens already issued from it stay
// valid.
void DropboxServer::RevokeRefreshToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  refreshTokens_.erase(token);
}

// Token accepts the code once, erasing it on first use.
std::string DropboxServer::IssueAuthorizationCode() {
  const std::lock_guard lock(mutex_);
  return *codes_.insert("code-" + std::to_string(++serial_)).first;
}

// Missing ancestors are created as folders; an existing entry at this path is replaced and gets a
// new id.
void DropboxServer::AddFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  MakeParents(path);
  Put(path, true, 0);
}

void DropboxServer::AddFile(const std::string& path, std::int64_t size) {
  const std::lock_guard lock(mutex_);
  MakeParents(path);
  Put(path, false, size);
}

// Content is set after Put because Put clears it; the stored size is the content's length.
void DropboxServer::AddFileContent(const std::string& path, const std::string& content) {
  const std::lock_guard lock(mutex_);
  MakeParents(path);
  Put(path, false, std::int64_t(content.size())).Content = content;
}

std::string DropboxServer::ContentOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const Entry* entry = Find(path);
  return entry && !entry->Folder ? BytesOf(*entry) : std::string();
}

// Collects display paths without the leading slash, with folders ending in '/', sorted, and skips
// the root. A file "/A/b.txt" with its parent gives "A/" and "A/b.txt".
std::vector<std::string> DropboxServer::Paths() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [key, entry] : entries_)
    if (!entry.Display.empty() && entry.Display != "/") paths.push_back(entry.Display.substr(1) + (entry.Folder ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Stored content wins; otherwise Size bytes are made, byte i being FillByte(i), so files added by
// size alone can still be downloaded.
std::string DropboxServer::BytesOf(const Entry& entry) {
  if (entry.Content) return *entry.Content;
  std::string content(static_cast<std::size_t>(entry.Size), '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = FillByte(std::int64_t(i));
  return content;
}

std::vector<DropboxServer::SessionAppend> DropboxServer::Appends() const {
  const std::lock_guard lock(mutex_);
  return appends_;
}

int DropboxServer::OpenSessions() const {
  const std::lock_guard lock(mutex_);
  return int(sessions_.size());
}

// One-shot: the next append still stores its bytes; only its answer becomes this status, and the
// setting then resets to 0.
void DropboxServer::AnswerNextAppendWith(int status) {
  const std::lock_guard lock(mutex_);
  answerNextAppend_ = status;
}

std::vector<std::string> DropboxServer::DownloadRanges() const {
  const std::lock_guard lock(mutex_);
  return ranges_;
}

std::string DropboxServer::DisplayPathOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const Entry* entry = Find(path);
  return entry ? entry->Display : std::string();
}

// Applies to every page answered from now on, including continuations of earlier cursors.
void DropboxServer::SetPageSize(std::size_t entries) {
  const std::lock_guard lock(mutex_);
  pageSize_ = entries;
}

// The next count calls through Serve that pass the token and header checks get this status. A 429
// carries Retry-After and a JSON reason; any other status gets a plain-text body. The token
// endpoint is never affected.
void DropboxServer::FailNext(int count, int status, std::string reason, std::string retryAfter) {
  const std::lock_guard lock(mutex_);
  failCount_ = count;
  failStatus_ = status;
  failReason_ = std::move(reason);
  failRetryAfter_ = std::move(retryAfter);
}

// Keyed by route, such as "/2/files/upload"; every call is counted, refused ones included.
int DropboxServer::Calls(const std::string& endpoint) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(endpoint);
  return found == calls_.end() ? 0 : found->second;
}

std::vector<std::string> DropboxServer::TokenRequestBodies() const {
  const std::lock_guard lock(mutex_);
  return tokenBodies_;
}

// Overwrites whatever sits under the lower-cased key, adopting this display case, and gives a new
// id and rev from serial_. With serial_ at 6, the id is "id:7" and the rev "01570000000001";
// folders get no rev, and content is cleared.
DropboxServer::Entry& DropboxServer::Put(const std::string& path, bool folder, std::int64_t size) {
  Entry& entry = entries_[Lower(path)];
  entry.Display = path;
  entry.Folder = folder;
  entry.Size = size;
  entry.Id = "id:" + std::to_string(++serial_);
  entry.Rev = folder ? std::string() : "015" + std::to_string(serial_) + "0000000001";
  entry.Content.reset();
  return entry;
}

// Walks upward until the parent is empty: "/a/b/c.txt" visits "/a/b" and then "/a". Only missing
// ancestors are created; existing ones keep their kind.
void DropboxServer::MakeParents(const std::string& path) {
  for (std::string parent = ParentOf(path); !parent.empty(); parent = ParentOf(parent))
    if (!Find(parent)) Put(parent, true, 0);
}

const DropboxServer::Entry* DropboxServer::Find(const std::string& path) const {
  const auto found = entries_.find(Lower(path));
  return found == entries_.end() ? nullptr : &found->second;
}

// Only files get times, rev, size and hash. The times are fixed, and the hash is taken over the
// stored content or, when there is none, over the size written as text.
nlohmann::json DropboxServer::Metadata(const Entry& entry) const {
  nlohmann::json metadata{{".tag", entry.Folder ? "folder" : "file"},
                          {"name", NameOf(entry.Display)},
                          {"path_lower", Lower(entry.Display)},
                          {"path_display", entry.Display},
                          {"id", entry.Id}};
  if (!entry.Folder) {
    metadata["client_modified"] = "2026-11-02T08:15:30Z";
    metadata["server_modified"] = "2026-11-02T08:15:31Z";
    metadata["rev"] = entry.Rev;
    metadata["size"] = entry.Size;
    metadata["is_downloadable"] = true;
    metadata["content_hash"] = ContentHashOf(entry.Content.value_or(std::to_string(entry.Size)));
  }
  return metadata;
}

// The lock spans the whole request, so handlers read and change state without further locking. The
// call is counted before any check, and function drops the "/2/" prefix, for example
// "files/list_folder".
void DropboxServer::Serve(const std::string& path, const Endpoint& endpoint, const httplib::Request& request,
                          httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_[path];
  const std::string function = path.substr(3);

  const std::string authorization = request.get_header_value("Authorization");
  // A header not starting with "Bearer " yields an empty token, which is refused as invalid.
  const std::string token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
  // An expired token is checked first, so it gets its own error rather than invalid_access_token.
  if (expiredTokens_.count(token)) return EndpointError(response, 401, {"expired_access_token"});
  if (!accessTokens_.count(token)) return EndpointError(response, 401, {"invalid_access_token"});

  if (endpoint.Content) {
    // Checked before FailNext: a malformed call is refused whatever the service's load.
    const std::string argument = request.get_header_value("Dropbox-API-Arg");
    if (!IsAscii(argument))
      return BadInput(response, function, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
  }
  // Injected failures are consumed after the token and header checks but before body and argument
  // validation, so a call with a malformed body still uses one up.
  if (failCount_ > 0) {
    --failCount_;
    response.status = failStatus_;
    if (failStatus_ == 429) {
      response.set_header("Retry-After", failRetryAfter_);
      response.set_content(nlohmann::json{{"error_summary", failReason_ + "/."},
                                          {"error", {{"reason", {{".tag", failReason_}}}, {"retry_after", 1}}}}
                               .dump(),
                           "application/json");
    } else {
      response.set_content("Service temporarily unavailable", "text/plain");
    }
    return;
  }

  if (endpoint.Content) return ServeContent(function, endpoint, request, response);
  const std::string type = request.get_header_value("Content-Type");
  nlohmann::json body = nlohmann::json::object();
  // A no-argument endpoint accepts an empty body or "null", and either no Content-Type or a JSON
  // one, and then gets an empty object.
  if (!endpoint.TakesBody) {
    if (!request.body.empty() && request.body != "null")
      return BadInput(response, function, "request body: this function takes no arguments");
    if (!type.empty() && type.rfind("application/json", 0) != 0)
      return BadInput(response, function, "Bad HTTP \"Content-Type\" header: \"" + type + "\".");
    return (this->*endpoint.Handle)(body, response);
  }
  if (type.rfind("application/json", 0) != 0)
    return BadInput(response, function, "Bad HTTP \"Content-Type\" header: \"" + type + "\".");
  body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object())
    return BadInput(response, function, "request body: could not decode input as JSON");
  const std::string fault = FieldFault(body, endpoint.Allowed, endpoint.Required, "request body");
  if (!fault.empty()) return BadInput(response, function, fault);
  (this->*endpoint.Handle)(body, response);
}

// Uploads need exactly application/octet-stream. Downloads accept no Content-Type, any text/plain
// type or octet-stream, but they must carry no body.
void DropboxServer::ServeContent(const std::string& function, const Endpoint& endpoint, const httplib::Request& request,
                                 httplib::Response& response) {
  const std::string type = request.get_header_value("Content-Type");
  if (endpoint.Upload) {
    if (type != "application/octet-stream")
      return BadInput(response, function, "Bad HTTP \"Content-Type\" header: \"" + type +
                                              "\".  Expecting one of \"application/octet-stream\".");
  } else if (!type.empty() && type.rfind("text/plain", 0) != 0 && type != "application/octet-stream") {
    return BadInput(response, function, "Bad HTTP \"Content-Type\" header: \"" + type + "\".");
  } else if (!request.body.empty()) {
    return BadInput(response, function, "request body: this function takes its argument in a header");
  }
  if (!request.has_header("Dropbox-API-Arg"))
    return BadInput(response, function, "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
  const nlohmann::json argument = nlohmann::json::parse(request.get_header_value("Dropbox-API-Arg"), nullptr, false);
  if (argument.is_discarded())
    return BadInput(response, function, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
  const std::string fault = FieldFault(argument, endpoint.Allowed, endpoint.Required, "HTTP header \"Dropbox-API-Arg\"");
  if (!fault.empty()) return BadInput(response, function, fault);
  (this->*endpoint.Content)(argument, request, response);
}

// Takes the same mutex as Serve, so issued tokens are visible to the next API call. Unlike
// AuthorizationServer, it answers a client mismatch with 400.
void DropboxServer::Token(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  tokenBodies_.push_back(request.body);
  const auto refuse = [&](int status, const std::string& error, const std::string& description) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                         "application/json");
  };
  std::string clientId;
  if (!ClientIdentityMatches(request, appKey_, appSecret_, clientId))
    return refuse(400, "invalid_client", "Invalid client_id or client_secret");
  const std::string grant = request.get_param_value("grant_type");
  // Every success carries expires_in 14400. A code exchange adds a refresh token; a refresh grant
  // adds none and leaves the used refresh token valid.
  nlohmann::json answer{{"token_type", "bearer"}, {"expires_in", 14400}};
  if (grant == "authorization_code") {
    // Only the presence of the verifier and the redirect address is checked. erase returning 0
    // means the code was never issued or was already used.
    if (request.get_param_value("code_verifier").empty() || request.get_param_value("redirect_uri").empty())
      return refuse(400, "invalid_request", "code_verifier and redirect_uri are required");
    if (!codes_.erase(request.get_param_value("code")))
      return refuse(400, "invalid_grant", "code doesn't exist or has expired");
    answer["refresh_token"] = *refreshTokens_.insert("refresh-" + std::to_string(++serial_)).first;
  } else if (grant != "refresh_token") {
    return refuse(400, "unsupported_grant_type", "only refresh_token and authorization_code are served here");
  } else if (!refreshTokens_.count(request.get_param_value("refresh_token"))) {
    return refuse(400, "invalid_grant", "refresh token is invalid or revoked");
  }
  // The access token is issued only after all the refusals above, with the next serial number.
  answer["access_token"] = *accessTokens_.insert("sl.access-" + std::to_string(++serial_)).first;
  response.set_content(answer.dump(), "application/json");
}

// The root must be given as ""; for it the prefix is "/", which every key starts with. A non-root
// path must name an existing folder.
void DropboxServer::ListFolder(const nlohmann::json& body, httplib::Response& response) {
  const std::string path = body["path"];
  if (path == "/")
    return BadInput(response, "files/list_folder",
                    "request body: path: Specify the root folder as an empty string rather than as \"/\".");
  if (!path.empty() && !IsPathField(path))
    return BadInput(response, "files/list_folder", "request body: path: 'does not match pattern'");
  if (!path.empty()) {
    const Entry* folder = Find(path);
    if (!folder) return EndpointError(response, 409, {"path", "not_found"});
    if (!folder->Folder) return EndpointError(response, 409, {"path", "not_folder"});
  }
  const bool recursive = body.value("recursive", false);
  const std::string prefix = Lower(path) + "/";
  Cursor cursor;
  // Keys are taken in map order, which is lower-cased path order, and saved in the cursor rather
  // than listed at once. A non-recursive listing of "/a" keeps "/a/x" but skips "/a/x/y", whose
  // remainder has another slash.
  for (const auto& [key, entry] : entries_) {
    if (key.rfind(prefix, 0) != 0) continue;
    if (!recursive && key.find('/', prefix.size()) != std::string::npos) continue;
    cursor.Keys.push_back(key);
  }
  AnswerPage(std::move(cursor), response);
}

// A cursor is usable once: it is erased here and the next page is stored under a new name. An
// unknown or used cursor gets reset.
void DropboxServer::ListFolderContinue(const nlohmann::json& body, httplib::Response& response) {
  const auto found = cursors_.find(body["cursor"].get<std::string>());
  if (found == cursors_.end()) return EndpointError(response, 409, {"reset"});
  Cursor cursor = found->second;
  cursors_.erase(found);
  AnswerPage(std::move(cursor), response);
}

// Keys whose entries were deleted since the listing are skipped and do not count toward the page.
// With page size 2 and five keys, pages hold 2, 2 and 1 entries with has_more true, true and
// false; the last page still gets a cursor.
void DropboxServer::AnswerPage(Cursor cursor, httplib::Response& response) {
  nlohmann::json entries = nlohmann::json::array();
  while (cursor.Next < cursor.Keys.size() && entries.size() < pageSize_) {
    const auto found = entries_.find(cursor.Keys[cursor.Next++]);
    if (found != entries_.end()) entries.push_back(Metadata(found->second));
  }
  const bool more = cursor.Next < cursor.Keys.size();
  const std::string name = "cursor-" + std::to_string(++serial_);
  cursors_[name] = std::move(cursor);
  response.set_content(nlohmann::json{{"entries", entries}, {"cursor", name}, {"has_more", more}}.dump(),
                       "application/json");
}

// Accepts a path, an "id:" value or a "rev:" value and scans every entry; the root, as "" or "/",
// is refused.
void DropboxServer::GetMetadata(const nlohmann::json& body, httplib::Response& response) {
  const std::string path = body["path"];
  if (path.empty() || path == "/")
    return BadInput(response, "files/get_metadata", "request body: path: The root folder is unsupported.");
  if (!IsPathField(path) && path.rfind("id:", 0) != 0 && path.rfind("rev:", 0) != 0)
    return BadInput(response, "files/get_metadata", "request body: path: 'does not match pattern'");
  const Entry* entry = nullptr;
  for (const auto& [key, each] : entries_)
    if (key == Lower(path) || each.Id == path || (!each.Rev.empty() && "rev:" + each.Rev == path)) entry = &each;
  if (!entry) return EndpointError(response, 409, {"path", "not_found"});
  response.set_content(Metadata(*entry).dump(), "application/json");
}

void DropboxServer::CreateFolder(const nlohmann::json& body, httplib::Response& response) {
  const std::string path = body["path"];
  if (!IsPathField(path) || path == "/")
    return BadInput(response, "files/create_folder_v2", "request body: path: 'does not match pattern'");
  // An existing entry of either kind blocks creation, and the error's last tag tells which kind it
  // is.
  if (const Entry* taken = Find(path))
    return EndpointError(response, 409, {"path", "conflict", taken->Folder ? "folder" : "file"});
  // Missing parents are created, so a nested path can be made in one call.
  MakeParents(path);
  response.set_content(nlohmann::json{{"metadata", Metadata(Put(path, true, 0))}}.dump(), "application/json");
}

void DropboxServer::DeleteEntry(const nlohmann::json& body, httplib::Response& response) {
  const std::string path = body["path"];
  if (!IsPathField(path) || path == "/")
    return BadInput(response, "files/delete_v2", "request body: path: 'does not match pattern'");
  const Entry* entry = Find(path);
  if (!entry) return EndpointError(response, 409, {"path_lookup", "not_found"});
  nlohmann::json metadata = Metadata(*entry);
  const std::string key = Lower(path);
  // Removes the entry and everything below it; the "/" suffix keeps a sibling such as "/ab" when
  // "/a" is deleted.
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->first == key || it->first.rfind(key + "/", 0) == 0 ? entries_.erase(it) : std::next(it);
  response.set_content(nlohmann::json{{"metadata", metadata}}.dump(), "application/json");
}

void DropboxServer::MoveEntry(const nlohmann::json& body, httplib::Response& response) {
  const std::string from = body["from_path"], to = body["to_path"];
  if (!IsPathField(from) || !IsPathField(to) || to == "/")
    return BadInput(response, "files/move_v2", "request body: from_path or to_path: 'does not match pattern'");
  const Entry* entry = Find(from);
  if (!entry) return EndpointError(response, 409, {"from_lookup", "not_found"});
  const std::string fromKey = Lower(from), toKey = Lower(to);
  // A move into its own subtree is refused: moving "/a" to "/a/b" matches the prefix "/a/".
  if (toKey.rfind(fromKey + "/", 0) == 0) return EndpointError(response, 409, {"duplicated_or_nested_paths"});
  // The same name in another case is a rename of the entry itself.
  if (const Entry* taken = Find(to); taken && toKey != fromKey)
    return EndpointError(response, 409, {"to", "conflict", taken->Folder ? "folder" : "file"});
  MakeParents(to);
  std::map<std::string, Entry> moved;
  // Moved entries keep their id and rev and get the target's display path plus the rest of their
  // own, so moving "/A" to "/b" turns "/A/x.txt" into "/b/x.txt". They are collected in a separate
  // map, so the loop never meets a new key.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first == fromKey || it->first.rfind(fromKey + "/", 0) == 0) {
      Entry each = it->second;
      each.Display = to + each.Display.substr(from.size());
      moved[Lower(each.Display)] = each;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  entries_.merge(moved);
  response.set_content(nlohmann::json{{"metadata", Metadata(entries_.at(toKey))}}.dump(), "application/json");
}

// The same fixed account record answers every caller, whatever the token.
void DropboxServer::CurrentAccount(const nlohmann::json&, httplib::Response& response) {
  const nlohmann::json account{
      {"account_id", "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"},
      {"name",
       {{"given_name", "Franco"},
        {"surname", "Esposito"},
        {"familiar_name", "Franco"},
        {"display_name", "Franco Esposito"},
        {"abbreviated_name", "FE"}}},
      {"email", "franco@example.com"},
      {"email_verified", true},
      {"disabled", false},
      {"country", "IT"},
      {"locale", "it"},
      {"referral_link", "https://db.tt/ZITNuhtI"},
      {"is_paired", false},
      {"account_type", {{".tag", "pro"}}},
      {"root_info", {{".tag", "user"}, {"root_namespace_id", "3235641"}, {"home_namespace_id", "3235641"}}}};
  response.set_content(account.dump(), "application/json");
}

// Used space is the sum of Size over all entries, with folders adding 0; the allocation is a fixed
// 2 GiB.
void DropboxServer::SpaceUsage(const nlohmann::json&, httplib::Response& response) {
  std::int64_t used = 0;
  for (const auto& [key, entry] : entries_) used += entry.Size;
  response.set_content(
      nlohmann::json{{"used", used}, {"allocation", {{".tag", "individual"}, {"allocated", 2147483648LL}}}}.dump(),
      "application/json");
}

// --- Content

bool DropboxServer::Commit(const std::string& function, const nlohmann::json& commit, std::string content,
                           httplib::Response& response) {
  // Returns true only after storing the file, so a finish keeps its session when the commit is
  // refused. Path, mode and client_modified are checked before any lookup.
  const std::string path = commit["path"];
  const auto refuse = [&](const std::string& detail) {
    BadInput(response, function, detail);
    return false;
  };
  if (!IsPathField(path) || path == "/" || path.back() == '/') return refuse("path: 'does not match pattern'");
  // Without mode, the upload adds. mode may be a string or an object with a string ".tag";
  // "update" works only in object form with a non-empty revision, so the plain string "update" is
  // reported as an unknown tag.
  std::string mode = "add", rev;
  if (const auto given = commit.find("mode"); given != commit.end()) {
    if (given->is_string()) {
      mode = *given;
    } else if (given->is_object() && given->contains(".tag") && (*given)[".tag"].is_string()) {
      mode = (*given)[".tag"];
      if (mode == "update") {
        if (!given->contains("update") || !(*given)["update"].is_string()) return refuse("mode: update: missing revision");
        rev = (*given)["update"];
      }
    } else {
      return refuse("mode: wrong type");
    }
    if (mode != "add" && mode != "overwrite" && !(mode == "update" && !rev.empty()))
      return refuse("mode: unknown tag '" + mode + "'");
  }
  if (const auto modified = commit.find("client_modified");
      modified != commit.end() && !IsServiceTimestamp(modified->get<std::string>()))
    return refuse("client_modified: time data '" + modified->get<std::string>() + "' does not match format");

  std::string id;
  // A folder at the path always conflicts. add conflicts with any file, update conflicts with a
  // file whose rev differs, and overwrite replaces. An update of a missing path answers not_found.
  if (const Entry* taken = Find(path)) {
    if (taken->Folder) return EndpointError(response, 409, {"path", "conflict", "folder"}), false;
    if (mode == "add" || (mode == "update" && taken->Rev != rev))
      return EndpointError(response, 409, {"path", "conflict", "file"}), false;
    id = taken->Id;
  } else if (mode == "update") {
    return EndpointError(response, 409, {"path", "not_found"}), false;
  }
  MakeParents(path);
  // Put gives a new rev, so every successful commit changes the file's rev even when its id is
  // kept.
  Entry& entry = Put(path, false, std::int64_t(content.size()));
  if (!id.empty()) entry.Id = id;  // an overwritten file keeps its id
  entry.Content = std::move(content);
  response.set_content(Metadata(entry).dump(), "application/json");
  return true;
}

void DropboxServer::Upload(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response) {
  Commit("files/upload", argument, request.body, response);
}

// The start body becomes the session's first bytes, so the next offset equals its length.
void DropboxServer::SessionStart(const nlohmann::json& argument, const httplib::Request& request,
                                 httplib::Response& response) {
  const std::string id = "session-" + std::to_string(++serial_);
  sessions_[id] = {request.body, argument.value("close", false)};
  response.set_content(nlohmann::json{{"session_id", id}}.dump(), "application/json");
}

// Writes the error response itself and returns nullptr on any failure. The offset must equal the
// bytes held: a session holding 10 bytes given offset 8 answers 409 with correct_offset 10.
DropboxServer::Session* DropboxServer::SessionAt(const nlohmann::json& cursor, bool lookup, httplib::Response& response) {
  const std::string function = lookup ? "files/upload_session/finish" : "files/upload_session/append_v2";
  const std::string fault =
      FieldFault(cursor, {{"session_id", Type::string}, {"offset", Type::number_unsigned}}, {"session_id", "offset"},
                 "cursor");
  if (!fault.empty()) return BadInput(response, function, fault), nullptr;
  const auto found = sessions_.find(cursor["session_id"].get<std::string>());
  if (found == sessions_.end()) {
    EndpointError(response, 409, lookup ? std::vector<std::string>{"lookup_failed", "not_found"}
                                        : std::vector<std::string>{"not_found"});
    return nullptr;
  }
  const std::int64_t held = std::int64_t(found->second.Content.size());
  if (cursor["offset"].get<std::int64_t>() != held) return IncorrectOffset(response, held, lookup), nullptr;
  return &found->second;
}

void DropboxServer::SessionAppendV2(const nlohmann::json& argument, const httplib::Request& request,
                                    httplib::Response& response) {
  Session* session = SessionAt(argument["cursor"], false, response);
  if (!session) return;
  // The offset check comes before the closed check. Each accepted append is recorded with the
  // offset it started at, before its bytes are added.
  if (session->Closed) return EndpointError(response, 409, {"closed"});
  appends_.push_back({argument["cursor"]["session_id"], std::int64_t(session->Content.size()),
                      std::int64_t(request.body.size())});
  session->Content += request.body;
  session->Closed = argument.value("close", false);
  // The bytes were kept, so a client retrying at the old offset gets incorrect_offset with the new
  // one.
  if (answerNextAppend_ != 0) {
    response.status = std::exchange(answerNextAppend_, 0);
    response.set_content("The answer was lost", "text/plain");
    return;
  }
  response.set_content("null", "application/json");
}

void DropboxServer::SessionFinish(const nlohmann::json& argument, const httplib::Request& request,
                                  httplib::Response& response) {
  // The commit fields are checked before the cursor, and the finish body is appended to the
  // session's bytes; a closed session can still be finished.
  const nlohmann::json& commit = argument["commit"];
  const std::string fault = FieldFault(commit, CommitFields(), {"path"}, "commit");
  if (!fault.empty()) return BadInput(response, "files/upload_session/finish", fault);
  Session* session = SessionAt(argument["cursor"], true, response);
  if (!session) return;
  // The session is erased only on a successful commit, so a refused finish can be retried.
  if (Commit("files/upload_session/finish", commit, session->Content + request.body, response))
    sessions_.erase(argument["cursor"]["session_id"].get<std::string>());
}

// Records the Range header, empty when absent, after the pattern check but before the lookup, so
// downloads of missing paths still appear in DownloadRanges. The lookup matches the way
// get_metadata's does, and folders answer not_file.
void DropboxServer::Download(const nlohmann::json& argument, const httplib::Request& request,
                             httplib::Response& response) {
  const std::string path = argument["path"];
  if (!IsPathField(path) && path.rfind("id:", 0) != 0 && path.rfind("rev:", 0) != 0)
    return BadInput(response, "files/download", "path: 'does not match pattern'");
  ranges_.push_back(request.get_header_value("Range"));
  const Entry* entry = nullptr;
  for (const auto& [key, each] : entries_)
    if (key == Lower(path) || each.Id == path || (!each.Rev.empty() && "rev:" + each.Rev == path)) entry = &each;
  if (!entry) return EndpointError(response, 409, {"path", "not_found"});
  if (entry->Folder) return EndpointError(response, 409, {"path", "not_file"});
  // Header values stay ASCII: names outside it go as \u escapes.
  response.set_header("Dropbox-API-Result", Metadata(*entry).dump(-1, ' ', true));
  // The server library cuts the body to the asked range and answers 206.
  response.set_content(BytesOf(*entry), "application/octet-stream");
}

}  // namespace vandrel::test
