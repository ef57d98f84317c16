#include "support/DropboxServer.h"

#include "support/AuthorizationServer.h"

namespace vandrel::test {
namespace {

using Type = nlohmann::json::value_t;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// 400 with the plain-text explanation the service gives for a malformed call.
void BadInput(httplib::Response& response, const std::string& function, const std::string& detail) {
  response.status = 400;
  response.set_content("Error in call to API function \"" + function + "\": " + detail, "text/plain; charset=utf-8");
}

// An endpoint's own error: {"error_summary": "a/b/", "error": {".tag": "a", "a": {".tag": "b"}}}.
void EndpointError(httplib::Response& response, int status, const std::vector<std::string>& tags) {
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

bool IsPathField(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

DropboxServer::DropboxServer(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)), server_(std::make_unique<httplib::Server>()) {
  const std::map<std::string, Type> listFlags{{"recursive", Type::boolean},
                                              {"include_media_info", Type::boolean},
                                              {"include_deleted", Type::boolean},
                                              {"include_has_explicit_shared_members", Type::boolean},
                                              {"include_mounted_folders", Type::boolean},
                                              {"limit", Type::number_unsigned}};
  auto listFields = listFlags;
  listFields["path"] = Type::string;
  auto metadataFields = listFields;
  metadataFields.erase("recursive");
  metadataFields.erase("limit");
  metadataFields.erase("include_mounted_folders");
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
  };
  for (const auto& [path, endpoint] : endpoints) {
    server_->Post(path, [this, path = path, endpoint = endpoint](const httplib::Request& q, httplib::Response& r) {
      Serve(path, endpoint, q, r);
    });
  }
  server_->Post("/oauth2/token", [this](const httplib::Request& q, httplib::Response& r) { Token(q, r); });
}

DropboxServer::~DropboxServer() = default;

void DropboxServer::Start() { port_ = thread_.Start(*server_, "the Dropbox server"); }

std::string DropboxServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string DropboxServer::IssueAccessToken() {
  const std::lock_guard lock(mutex_);
  return *accessTokens_.insert("sl.access-" + std::to_string(++serial_)).first;
}

std::string DropboxServer::IssueRefreshToken() {
  const std::lock_guard lock(mutex_);
  return *refreshTokens_.insert("refresh-" + std::to_string(++serial_)).first;
}

void DropboxServer::ExpireAccessToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  accessTokens_.erase(token);
  expiredTokens_.insert(token);
}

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

std::string DropboxServer::DisplayPathOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const Entry* entry = Find(path);
  return entry ? entry->Display : std::string();
}

void DropboxServer::SetPageSize(std::size_t entries) {
  const std::lock_guard lock(mutex_);
  pageSize_ = entries;
}

void DropboxServer::FailNext(int count, int status, std::string reason, std::string retryAfter) {
  const std::lock_guard lock(mutex_);
  failCount_ = count;
  failStatus_ = status;
  failReason_ = std::move(reason);
  failRetryAfter_ = std::move(retryAfter);
}

int DropboxServer::Calls(const std::string& endpoint) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(endpoint);
  return found == calls_.end() ? 0 : found->second;
}

std::vector<std::string> DropboxServer::TokenRequestBodies() const {
  const std::lock_guard lock(mutex_);
  return tokenBodies_;
}

DropboxServer::Entry& DropboxServer::Put(const std::string& path, bool folder, std::int64_t size) {
  Entry& entry = entries_[Lower(path)];
  entry.Display = path;
  entry.Folder = folder;
  entry.Size = size;
  entry.Id = "id:" + std::to_string(++serial_);
  entry.Rev = folder ? std::string() : "015" + std::to_string(serial_) + "0000000001";
  return entry;
}

void DropboxServer::MakeParents(const std::string& path) {
  for (std::string parent = ParentOf(path); !parent.empty(); parent = ParentOf(parent))
    if (!Find(parent)) Put(parent, true, 0);
}

const DropboxServer::Entry* DropboxServer::Find(const std::string& path) const {
  const auto found = entries_.find(Lower(path));
  return found == entries_.end() ? nullptr : &found->second;
}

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
  }
  return metadata;
}

void DropboxServer::Serve(const std::string& path, const Endpoint& endpoint, const httplib::Request& request,
                          httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_[path];
  const std::string function = path.substr(3);

  const std::string authorization = request.get_header_value("Authorization");
  const std::string token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
  if (expiredTokens_.count(token)) return EndpointError(response, 401, {"expired_access_token"});
  if (!accessTokens_.count(token)) return EndpointError(response, 401, {"invalid_access_token"});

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

  const std::string type = request.get_header_value("Content-Type");
  nlohmann::json body = nlohmann::json::object();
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
  for (const auto& [name, value] : body.items()) {
    const auto field = endpoint.Fields.find(name);
    if (field == endpoint.Fields.end()) return BadInput(response, function, "request body: unknown field '" + name + "'");
    const bool matches = value.type() == field->second ||
                         (field->second == Type::number_unsigned && value.is_number_integer() && value >= 0);
    if (!matches) return BadInput(response, function, "request body: " + name + ": wrong type");
  }
  for (const std::string& name : endpoint.Required)
    if (!body.contains(name)) return BadInput(response, function, "request body: missing required field '" + name + "'");
  (this->*endpoint.Handle)(body, response);
}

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
  if (request.get_param_value("grant_type") != "refresh_token")
    return refuse(400, "unsupported_grant_type", "only refresh_token is served here");
  if (!refreshTokens_.count(request.get_param_value("refresh_token")))
    return refuse(400, "invalid_grant", "refresh token is invalid or revoked");
  const std::string access = *accessTokens_.insert("sl.access-" + std::to_string(++serial_)).first;
  response.set_content(nlohmann::json{{"access_token", access}, {"token_type", "bearer"}, {"expires_in", 14400}}.dump(),
                       "application/json");
}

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
  for (const auto& [key, entry] : entries_) {
    if (key.rfind(prefix, 0) != 0) continue;
    if (!recursive && key.find('/', prefix.size()) != std::string::npos) continue;
    cursor.Keys.push_back(key);
  }
  AnswerPage(std::move(cursor), response);
}

void DropboxServer::ListFolderContinue(const nlohmann::json& body, httplib::Response& response) {
  const auto found = cursors_.find(body["cursor"].get<std::string>());
  if (found == cursors_.end()) return EndpointError(response, 409, {"reset"});
  Cursor cursor = found->second;
  cursors_.erase(found);
  AnswerPage(std::move(cursor), response);
}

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
  if (const Entry* taken = Find(path))
    return EndpointError(response, 409, {"path", "conflict", taken->Folder ? "folder" : "file"});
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
  if (toKey.rfind(fromKey + "/", 0) == 0) return EndpointError(response, 409, {"duplicated_or_nested_paths"});
  // The same name in another case is a rename of the entry itself.
  if (const Entry* taken = Find(to); taken && toKey != fromKey)
    return EndpointError(response, 409, {"to", "conflict", taken->Folder ? "folder" : "file"});
  MakeParents(to);
  std::map<std::string, Entry> moved;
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

void DropboxServer::SpaceUsage(const nlohmann::json&, httplib::Response& response) {
  std::int64_t used = 0;
  for (const auto& [key, entry] : entries_) used += entry.Size;
  response.set_content(
      nlohmann::json{{"used", used}, {"allocation", {{".tag", "individual"}, {"allocated", 2147483648LL}}}}.dump(),
      "application/json");
}

}  // namespace vandrel::test
