/*
 * Serves an in-memory drive over HTTP for tests. The constructor routes each endpoint to a handler
 * through a wrapper that locks mutex_, counts the call, records the Content-Range of each PUT,
 * checks the bearer token and applies injected failures. Items live in items_ with the root first,
 * and handlers reach them through Find, a linear search that accepts the "root" alias. Resumable
 * uploads run OpenSession, then PutSession one or more times, then CompleteSession; bytes build up
 * in the session and reach an item only at completion. The content and inspection helpers take the
 * same mutex, while private helpers such as Find and NewId expect the caller to hold it already.
 * One counter, serial_, numbers tokens, ids, page tokens and sessions, so they never repeat within
 * one server.
 */
#include "support/GoogleDriveServer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"

namespace vandrel::test {
namespace {

// The MIME type that marks an item as a folder, both in CreateFile's metadata and in the resources
// the handlers send back.
constexpr const char* kFolderType = "application/vnd.google-apps.folder";

// The service's error document.
void Error(httplib::Response& response, int status, const std::string& reason, const std::string& message) {
  response.status = status;
  response.set_content(
      nlohmann::json{{"error",
                      {{"errors", {{{"domain", "global"}, {"reason", reason}, {"message", message}}}},
                       {"code", status},
                       {"message", message}}}}
          .dump(),
      "application/json; charset=UTF-8");
}

// Gives the MD5 of the content as lowercase hex, two characters per digest byte, high nibble
// first; a byte 0xA7 becomes "a7". Resource puts it in the md5Checksum field.
std::string Md5Hex(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Accepts only unsigned decimal digits, so "-1", "+3", " 7" and "" are all refused. With at most
// 18 digits the largest value is 18 nines, which is below the long long maximum, so the loop can't
// overflow. Leading zeros are allowed: "0042" gives 42.
std::optional<long long> Number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// One clause of a "q" expression.
struct Clause {
  // Which test a clause makes; List combines every clause with "and", and Negated flips the result
  // for "!=".
  enum class Kind { InParents, Name, MimeType, Trashed } What;
  bool Negated = false;
  std::string Value;  // the id, name or type; "true"/"false" for Trashed
};

// The part of the service's query language the client uses, parsed strictly.
class QueryParser {
 public:
  explicit QueryParser(std::string_view text) : text_(text) {}

  // Reads one clause, then more for as long as the word "and" follows. Any other text left over is
  // an error, so "a or b" fails at "or". An empty or all-space query gives no clauses, and List
  // then matches every item but the root.
  std::vector<Clause> Parse() {
    std::vector<Clause> clauses;
    SkipSpace();
    if (pos_ == text_.size()) return clauses;
    clauses.push_back(ParseClause());
    while (EatWord("and")) clauses.push_back(ParseClause());
    SkipSpace();
    if (pos_ != text_.size()) Fail("unexpected text");
    return clauses;
  }

 private:
  // Each parse error is thrown as std::invalid_argument carrying the offset reached, which List
  // turns into a 400 "invalid" answer.
  [[noreturn]] void Fail(const std::string& why) {
    throw std::invalid_argument(why + " at " + std::to_string(pos_));
  }
  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool EatSymbol(std::string_view symbol) {
    SkipSpace();
    if (text_.substr(pos_, symbol.size()) != symbol) return false;
    pos_ += symbol.size();
    return true;
  }
  // Reads a run of letters after skipping spaces; returns "" when the next character is not a
  // letter, which ParseClause reports as an unknown field.
  std::string Word() {
    SkipSpace();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Backtracks on a mismatch so the caller can try something else at the same place. A word that
  // only starts with the expected one, such as "andx" for "and", doesn't match, because Word reads
  // the whole run of letters.
  bool EatWord(std::string_view word) {
    const std::size_t start = pos_;
    if (Word() == word) return true;
    pos_ = start;
    return false;
  }
  // Reads a single-quoted string in which a backslash may escape only a backslash or a quote:
  // 'it\'s' gives it's, and '\n' is a bad escape.
  std::string String() {
    if (!EatSymbol("'")) Fail("a string was expected");
    std::string value;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '\'') return value;
      if (c == '\\') {
        if (pos_ >= text_.size() || (text_[pos_] != '\\' && text_[pos_] != '\'')) Fail("bad escape");
        value += text_[pos_++];
      } else {
        value += c;
      }
    }
  }
  // Parentheses wrap exactly one clause: "(name = 'a')" parses, but "(a and b)" fails where ")" is
  // expected, because the inner call doesn't read "and". A leading quote marks the "'<id>' in
  // parents" form; otherwise a field name, "=" or "!=", and a value follow.
  Clause ParseClause() {
    if (EatSymbol("(")) {
      Clause inner = ParseClause();
      if (!EatSymbol(")")) Fail("\")\" was expected");
      return inner;
    }
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '\'') {
      Clause clause{Clause::Kind::InParents, false, String()};
      if (!EatWord("in") || !EatWord("parents")) Fail("\"in parents\" was expected");
      return clause;
    }
    const std::string field = Word();
    Clause clause{Clause::Kind::Name, false, {}};
    if (field == "name") {
      clause.What = Clause::Kind::Name;
    } else if (field == "mimeType") {
      clause.What = Clause::Kind::MimeType;
    } else if (field == "trashed") {
      clause.What = Clause::Kind::Trashed;
    } else {
      Fail("unknown field \"" + field + "\"");
    }
    // "!=" is tried before "=", though the order doesn't matter here because "=" can't match the
    // "!" that starts "!=".
    if (EatSymbol("!=")) {
      clause.Negated = true;
    } else if (!EatSymbol("=")) {
      Fail("an operator was expected");
    }
    // Trashed takes a bare word, not a quoted string, so "trashed = 'false'" fails.
    if (clause.What == Clause::Kind::Trashed) {
      clause.Value = Word();
      if (clause.Value != "true" && clause.Value != "false") Fail("true or false was expected");
    } else {
      clause.Value = String();
    }
    return clause;
  }

  // A view into the caller's text; the parser must not outlive the string it was built from, which
  // holds in List because the parser is a temporary.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

GoogleDriveServer::GoogleDriveServer(std::string clientId, std::string clientSecret, ServedAs servedAs)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      servedAs_(std::move(servedAs)),
      server_(servedAs_.NewServer()) {
  // The root folder has no parents and is never removed, because PatchFile and DeleteFile both
  // refuse its id. ItemCount and the "root first" rule on items_ rely on that.
  items_.push_back({kRootId, "My Drive", kFolderType, true, {}, {}, "2026-11-02T08:15:31.000Z"});
  using Request = httplib::Request;
  using Response = httplib::Response;
  // Every request but the token's is counted, authorised and may be made to fail.
  const auto api = [this](auto handle) {
    // The lock is held for the whole request, so handlers and the test helpers never see a
    // half-made change. The counting happens before the checks, so refused and failed requests
    // count too. Because of the short-circuit, a 401 doesn't use up one of the failures set by
    // FailNext.
    return [this, handle](const Request& request, Response& response) {
      const std::lock_guard lock(mutex_);
      ++calls_[request.method + " " + request.path];
      // A PUT without a Content-Range is recorded as "", so ContentRanges keeps one entry per PUT
      // in arrival order.
      if (request.method == "PUT") contentRanges_.push_back(request.get_header_value("Content-Range"));
      if (!Authorized(request, response) || Failing(response)) return;
      handle(request, response);
    };
  };
  // The token endpoint bypasses the wrapper: it needs no bearer token, FailNext doesn't touch it,
  // and Token takes the lock itself.
  server_->Post("/o/oauth2/token", [this](const Request& q, Response& r) { Token(q, r); });
  server_->Get("/drive/v3/about", api([this](const Request&, Response& r) { About(r); }));
  server_->Get("/drive/v3/files", api([this](const Request& q, Response& r) { List(q, r); }));
  server_->Post("/drive/v3/files", api([this](const Request& q, Response& r) { CreateFile(q, r); }));
  // The capture is one path segment; q.matches[1] gives the id, which Find may later map from
  // "root".
  server_->Get(R"(/drive/v3/files/([^/]+))", api([this](const Request& q, Response& r) { GetFile(q.matches[1], q, r); }));
  server_->Patch(R"(/drive/v3/files/([^/]+))",
                 api([this](const Request& q, Response& r) { PatchFile(q.matches[1], q, r); }));
  server_->Delete(R"(/drive/v3/files/([^/]+))", api([this](const Request& q, Response& r) { DeleteFile(q.matches[1], r); }));
  server_->Post("/upload/drive/v3/files", api([this](const Request& q, Response& r) { OpenSession({}, q, r); }));
  server_->Patch(R"(/upload/drive/v3/files/([^/]+))",
                 api([this](const Request& q, Response& r) { OpenSession(q.matches[1], q, r); }));
  const auto put = api([this](const Request& q, Response& r) { PutSession(q, r); });
  // Sessions opened for an existing file get a Location under that file's id, so PUT and DELETE
  // are routed on both the plain and the id path.
  server_->Put("/upload/drive/v3/files", put);
  server_->Put(R"(/upload/drive/v3/files/([^/]+))", put);
  const auto cancel = api([this](const Request& q, Response& r) {
    // upload_id comes from the query string of the Location that OpenSession handed out;
    // cancelling an unknown or already finished session gives 404.
    if (!sessions_.erase(q.get_param_value("upload_id"))) return Error(r, 404, "notFound", "No such upload session");
    r.status = 499;
  });
  server_->Delete("/upload/drive/v3/files", cancel);
  server_->Delete(R"(/upload/drive/v3/files/([^/]+))", cancel);
}

GoogleDriveServer::~GoogleDriveServer() = default;

// BaseUrl and the Location headers depend on port_, so they mean something only after Start.
void GoogleDriveServer::Start() { port_ = thread_.Start(*server_, "the Google Drive server"); }

void GoogleDriveServer::StartAsTheService() {
  // Earlier overrides are dropped first so each test starts from the same settings; the host
  // overrides come after Start because BaseUrl needs the port.
  BuildConfig::ClearOverrides();
  BuildConfig::Override("Network", "RetryBaseDelay", "1");
  BuildConfig::Override("Network", "RetryMaxDelay", "20");
  BuildConfig::Override("GoogleDrive", "ClientId", clientId_);
  BuildConfig::Override("GoogleDrive", "ClientSecret", clientSecret_);
  Start();
  for (const char* key : {"ApiHost", "AccountsHost"}) BuildConfig::Override("GoogleDrive", key, BaseUrl());
}

std::string GoogleDriveServer::BaseUrl() const { return servedAs_.BaseUrl(port_); }

std::string GoogleDriveServer::IssueAccessToken() {
  const std::lock_guard lock(mutex_);
  // insert returns an iterator and a flag; the prefix plus the shared serial makes each token new,
  // so the flag is always true here.
  return *accessTokens_.insert("ya29.access-" + std::to_string(++serial_)).first;
}

std::string GoogleDriveServer::IssueRefreshToken() {
  const std::lock_guard lock(mutex_);
  return *refreshTokens_.insert("1//refresh-" + std::to_string(++serial_)).first;
}

void GoogleDriveServer::ExpireAccessToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  accessTokens_.erase(token);
}

// Gives "id" followed by the serial and "x", for example "id7x". The caller must hold mutex_.
std::string GoogleDriveServer::NewId() { return "id" + std::to_string(++serial_) + "x"; }

GoogleDriveServer::Item* GoogleDriveServer::Find(const std::string& id) {
  // "root" is mapped to the real root id, so callers compare against item->Id rather than the id
  // they were given. Returned pointers point into items_ and become invalid when it grows or
  // shrinks.
  const std::string real = id == "root" ? kRootId : id;
  const auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.Id == real; });
  return found == items_.end() ? nullptr : &*found;
}

const GoogleDriveServer::Item* GoogleDriveServer::Find(const std::string& id) const {
  // The const overload reuses the non-const search; it changes nothing.
  return const_cast<GoogleDriveServer*>(this)->Find(id);
}

std::string GoogleDriveServer::AddFolder(const std::string& parentId, const std::string& name) {
  const std::lock_guard lock(mutex_);
  const std::string id = NewId();
  // An empty parentId means the root.
  items_.push_back({id, name, kFolderType, true, {parentId.empty() ? kRootId : parentId}, {}, "2026-11-02T08:15:31Z"});
  return id;
}

std::string GoogleDriveServer::AddFile(const std::string& parentId, const std::string& name, const std::string& content,
                                       const std::string& mimeType) {
  const std::lock_guard lock(mutex_);
  const std::string id = NewId();
  items_.push_back({id, name, mimeType, false, {parentId.empty() ? kRootId : parentId}, content, "2026-11-02T08:15:31Z"});
  return id;
}

std::vector<std::string> GoogleDriveServer::IdsOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  // Walks one path segment at a time, keeping every id that matches so far. For "a/b.txt" the
  // first pass finds the items named "a" under the root and the second finds the items named
  // "b.txt" under any of them. The loop runs while start <= size, so a trailing "/" adds an empty
  // segment that matches nothing. An item is listed once for each of its parents that is in the
  // level.
  std::vector<std::string> level{kRootId};
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string name = path.substr(start, slash - start);
    std::vector<std::string> next;
    for (const Item& item : items_)
      for (const std::string& parent : item.Parents)
        if (item.Name == name && std::count(level.begin(), level.end(), parent)) next.push_back(item.Id);
    level = std::move(next);
    start = slash + 1;
  }
  return level;
}

std::vector<std::string> GoogleDriveServer::Paths() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const Item& item : items_) {
    if (item.Id == kRootId) continue;
    std::string path = item.Name + (item.Folder ? "/" : "");
    // Climbs through the first parent only until the root or an id that Find can't resolve; the
    // root itself is left out of the path.
    for (const Item* up = item.Parents.empty() ? nullptr : Find(item.Parents[0]); up && up->Id != kRootId;
         up = up->Parents.empty() ? nullptr : Find(up->Parents[0]))
      path = up->Name + "/" + path;
    paths.push_back(path);
  }
  // Plain byte order, so "a/" sorts before "a/b.txt" and "B" before "a".
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string GoogleDriveServer::ContentOf(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const Item* item = Find(id);
  // An unknown id gives "" here and an empty list in ParentsOf.
  return item ? item->Content : std::string();
}

std::vector<std::string> GoogleDriveServer::ParentsOf(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const Item* item = Find(id);
  return item ? item->Parents : std::vector<std::string>();
}

std::string GoogleDriveServer::NameOf(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const Item* item = Find(id);
  return item ? item->Name : std::string();
}

bool GoogleDriveServer::Exists(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  return Find(id) != nullptr;
}

std::size_t GoogleDriveServer::ItemCount() const {
  const std::lock_guard lock(mutex_);
  // The root is always present and never removed, so this can't go below zero.
  return items_.size() - 1;
}

std::size_t GoogleDriveServer::OpenSessions() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

void GoogleDriveServer::SetEmptyFirstPage(bool on) {
  const std::lock_guard lock(mutex_);
  emptyFirstPage_ = on;
}

void GoogleDriveServer::SetMaxPageSize(std::size_t items) {
  const std::lock_guard lock(mutex_);
  maxPageSize_ = items;
}

void GoogleDriveServer::FailNext(int count, int status, std::string reason) {
  const std::lock_guard lock(mutex_);
  failCount_ = count;
  failStatus_ = status;
  failReason_ = std::move(reason);
}

void GoogleDriveServer::DropNextChunk(std::int64_t keep, int skip) {
  const std::lock_guard lock(mutex_);
  dropKeep_ = keep;
  dropSkip_ = skip;
}

void GoogleDriveServer::DropConnection(httplib::Response& response) {
  // Headers go out, then the connection ends before the body they announce.
  response.body.clear();
  // Announces a 64-byte body whose provider refuses to write anything. Clearing the body also
  // discards any answer a handler set earlier, such as the one CompleteSession writes.
  response.set_content_provider(64, "application/json",
                                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

int GoogleDriveServer::Calls(const std::string& methodAndPath) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(methodAndPath);
  // Keys are "METHOD /path" as in the constructor, without the query string; an unseen key counts
  // 0.
  return found == calls_.end() ? 0 : found->second;
}

std::vector<std::string> GoogleDriveServer::ContentRanges() const {
  const std::lock_guard lock(mutex_);
  return contentRanges_;
}

std::vector<int> GoogleDriveServer::PageSizes() const {
  const std::lock_guard lock(mutex_);
  return pageSizes_;
}

int GoogleDriveServer::TokenRequests() const {
  const std::lock_guard lock(mutex_);
  return tokenRequests_;
}

bool GoogleDriveServer::Authorized(const httplib::Request& request, httplib::Response& response) {
  const std::string authorization = request.get_header_value("Authorization");
  // The token is whatever follows the 7-character "Bearer " prefix; a missing or different header
  // gives "", which is never in accessTokens_ because every issued token has a prefix.
  const std::string token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
  if (accessTokens_.count(token)) return true;
  Error(response, 401, "authError", "Invalid Credentials");
  response.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.example.test/\", error=invalid_token");
  return false;
}

bool GoogleDriveServer::Failing(httplib::Response& response) {
  // Each answered failure uses up one count. Only 403 takes the reason given to FailNext; 429 and
  // any other status get fixed reasons.
  if (failCount_ <= 0) return false;
  --failCount_;
  if (failStatus_ == 403) {
    Error(response, 403, failReason_, "Rate Limit Exceeded");
  } else if (failStatus_ == 429) {
    Error(response, 429, "rateLimitExceeded", "Too Many Requests");
  } else {
    Error(response, failStatus_, "backendError", "Backend Error");
  }
  return true;
}

void GoogleDriveServer::Token(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  // Counted before any check, so refused token requests count as well.
  ++tokenRequests_;
  const auto refuse = [&](int status, const std::string& error, const std::string& description) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                         "application/json; charset=utf-8");
  };
  std::string clientId;
  // The client identity is checked first, then the grant type, then the refresh token; the first
  // that fails decides the error.
  if (!ClientIdentityMatches(request, clientId_, clientSecret_, clientId))
    return refuse(401, "invalid_client", "The OAuth client was not found.");
  if (request.get_param_value("grant_type") != "refresh_token")
    return refuse(400, "unsupported_grant_type", "Invalid grant_type: " + request.get_param_value("grant_type"));
  if (!refreshTokens_.count(request.get_param_value("refresh_token")))
    return refuse(400, "invalid_grant", "Token has been expired or revoked.");
  // Every refresh adds a new access token without removing older ones, so earlier tokens stay
  // valid until ExpireAccessToken.
  const std::string access = *accessTokens_.insert("ya29.access-" + std::to_string(++serial_)).first;
  response.set_content(nlohmann::json{{"access_token", access},
                                      {"expires_in", 3599},
                                      {"scope", "https://www.googleapis.com/auth/drive"},
                                      {"token_type", "Bearer"}}
                           .dump(),
                       "application/json; charset=utf-8");
}

nlohmann::json GoogleDriveServer::Resource(const Item& item) const {
  nlohmann::json resource{{"kind", "drive#file"},     {"id", item.Id},
                          {"name", item.Name},        {"mimeType", item.MimeType},
                          {"parents", item.Parents},  {"trashed", false},
                          {"createdTime", item.Modified}, {"modifiedTime", item.Modified}};
  // Folders and other types under the "application/vnd.google-apps." prefix get no size or
  // checksum; every other file does, even an empty one (size "0").
  if (!item.Folder && item.MimeType.rfind("application/vnd.google-apps.", 0) != 0) {
    resource["size"] = std::to_string(item.Content.size());
    resource["md5Checksum"] = Md5Hex(item.Content);
  }
  return resource;
}

void GoogleDriveServer::About(httplib::Response& response) {
  long long used = 0;
  // Usage is the sum of all content sizes, reported as decimal strings.
  for (const Item& item : items_) used += static_cast<long long>(item.Content.size());
  response.set_content(
      nlohmann::json{{"kind", "drive#about"},
                     {"user",
                      {{"kind", "drive#user"},
                       {"displayName", "Test User"},
                       {"me", true},
                       {"permissionId", "perm-1"},
                       {"emailAddress", "user@example.test"}}},
                     {"storageQuota",
                      {{"limit", "16106127360"},
                       {"usage", std::to_string(used)},
                       {"usageInDrive", std::to_string(used)},
                       {"usageInDriveTrash", "0"}}},
                     {"maxUploadSize", "5242880000000"}}
          .dump(),
      "application/json; charset=UTF-8");
}

void GoogleDriveServer::List(const httplib::Request& request, httplib::Response& response) {
  const std::string query = request.get_param_value("q");
  std::vector<Clause> clauses;
  try {
    clauses = QueryParser(query).Parse();
  } catch (const std::invalid_argument& error) {
    return Error(response, 400, "invalid", std::string("Invalid Value: q: ") + error.what());
  }
  std::size_t pageSize = 100;
  if (request.has_param("pageSize")) {
    const auto asked = Number(request.get_param_value("pageSize"));
    // pageSize must be 1 to 1000 written in plain digits, so "0", "1001" and "20 " are all
    // refused.
    if (!asked || *asked < 1 || *asked > 1000) return Error(response, 400, "invalid", "Invalid Value: pageSize");
    pageSize = static_cast<std::size_t>(*asked);
  }
  // The size asked for is recorded before the cap from SetMaxPageSize, so PageSizes shows what the
  // client asked, not what it got.
  pageSizes_.push_back(static_cast<int>(pageSize));
  if (maxPageSize_ > 0) pageSize = std::min(pageSize, maxPageSize_);

  std::size_t offset = 0;
  if (request.has_param("pageToken")) {
    const auto page = pages_.find(request.get_param_value("pageToken"));
    // A token is valid only with the exact same q string. Tokens are never removed, so the same
    // one can be used again.
    if (page == pages_.end() || page->second.Query != query)
      return Error(response, 400, "invalid", "Invalid Value: pageToken");
    offset = page->second.Offset;
  }
  // A token stores the query and the offset where its page starts; the page size of the request
  // that uses it may differ from the one that made it.
  const auto newToken = [&](std::size_t at) {
    const std::string token = "page-" + std::to_string(++serial_);
    pages_[token] = {query, at};
    return token;
  };
  nlohmann::json answer{{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", nlohmann::json::array()}};
  // Only requests without a pageToken get the empty page; the token points at offset 0, so the
  // next request returns the real first page.
  if (emptyFirstPage_ && !request.has_param("pageToken")) {
    answer["nextPageToken"] = newToken(0);
    return response.set_content(answer.dump(), "application/json; charset=UTF-8");
  }

  std::vector<const Item*> matches;
  for (const Item& item : items_) {
    if (item.Id == kRootId) continue;
    bool match = true;
    for (const Clause& clause : clauses) {
      bool holds = false;
      switch (clause.What) {
        case Clause::Kind::InParents: {
          // Goes through Find so that "root" in the query matches items whose parent is the real
          // root id; an unknown id matches nothing.
          const Item* parent = Find(clause.Value);
          holds = parent && std::count(item.Parents.begin(), item.Parents.end(), parent->Id);
          break;
        }
        case Clause::Kind::Name: holds = item.Name == clause.Value; break;
        case Clause::Kind::MimeType: holds = item.MimeType == clause.Value; break;
        // No item is ever trashed, so "trashed = false" holds for every item and "trashed = true"
        // for none.
        case Clause::Kind::Trashed: holds = clause.Value == "false"; break;  // nothing is in the trash
      }
      // A clause fails when its result equals Negated. For "trashed != false", holds is true and
      // Negated is true, so no item matches.
      if (holds == clause.Negated) match = false;
    }
    if (match) matches.push_back(&item);
  }
  // Matches are in creation order. With 250 matches, offset 0 and pageSize 100, this sends items 0
  // to 99 and a token for offset 100; with offset 200 it sends 200 to 249 and no token.
  for (std::size_t i = offset; i < matches.size() && i < offset + pageSize; ++i)
    answer["files"].push_back(Resource(*matches[i]));
  if (offset + pageSize < matches.size()) answer["nextPageToken"] = newToken(offset + pageSize);
  response.set_content(answer.dump(), "application/json; charset=UTF-8");
}

void GoogleDriveServer::GetFile(const std::string& id, const httplib::Request& request, httplib::Response& response) {
  const Item* item = Find(id);
  if (!item) return Error(response, 404, "notFound", "File not found: " + id + ".");
  // Without alt=media the answer is the metadata resource, even for folders.
  if (request.get_param_value("alt") != "media") return response.set_content(Resource(*item).dump(), "application/json");
  if (item->Folder || item->MimeType.rfind("application/vnd.google-apps.", 0) == 0)
    return Error(response, 403, "fileNotDownloadable", "Only files with binary content can be downloaded.");
  // A Range header is answered 206 with that part by the server library itself.
  response.set_content(item->Content, item->MimeType);
}

void GoogleDriveServer::CreateFile(const httplib::Request& request, httplib::Response& response) {
  // Parsing without exceptions turns bad JSON into a discarded value, which fails is_object and is
  // answered 400.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
    return Error(response, 400, "required", "Required parameter: name");
  Item item;
  item.Id = NewId();
  item.Name = body["name"];
  item.MimeType = body.value("mimeType", std::string("application/octet-stream"));
  item.Folder = item.MimeType == kFolderType;
  item.Modified = "2026-12-01T10:00:00.000Z";
  // Parents default to ["root"], and each must name an existing folder; they are stored by real
  // id. The item is added only after every parent passes, so a bad parent leaves no item behind.
  // The new file has no content.
  for (const auto& parent : body.value("parents", nlohmann::json::array({"root"}))) {
    const Item* folder = parent.is_string() ? Find(parent.get<std::string>()) : nullptr;
    if (!folder || !folder->Folder) return Error(response, 404, "notFound", "File not found: " + parent.dump() + ".");
    item.Parents.push_back(folder->Id);
  }
  items_.push_back(item);
  response.set_content(Resource(item).dump(), "application/json; charset=UTF-8");
}

void GoogleDriveServer::PatchFile(const std::string& id, const httplib::Request& request, httplib::Response& response) {
  Item* item = Find(id);
  if (!item || item->Id == kRootId) return Error(response, 404, "notFound", "File not found: " + id + ".");
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Error(response, 400, "parseError", "Parse Error");
  // Works on a copy of the parents, so a failing removeParents or addParents id leaves the item
  // unchanged.
  std::vector<std::string> parents = item->Parents;
  if (request.has_param("removeParents")) {
    std::string list = request.get_param_value("removeParents");
    // removeParents is a comma-separated list; each id must exist, and removing one the item
    // doesn't have changes nothing. "a,b" removes both, while "a," fails on the empty id after the
    // comma.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      const Item* parent = Find(list.substr(start, comma - start));
      if (!parent) return Error(response, 404, "notFound", "File not found: " + list.substr(start, comma - start));
      std::erase(parents, parent->Id);
      start = comma + 1;
    }
  }
  if (request.has_param("addParents")) {
    // addParents takes a single id, which must be a folder; a parent the item already has isn't
    // added twice.
    const Item* parent = Find(request.get_param_value("addParents"));
    if (!parent || !parent->Folder) return Error(response, 404, "notFound", "File not found: addParents");
    if (!std::count(parents.begin(), parents.end(), parent->Id)) parents.push_back(parent->Id);
  }
  // Removing the last parent without adding one is refused, so every item but the root keeps at
  // least one parent.
  if (parents.empty()) return Error(response, 403, "cannotAddParent", "A file must keep a parent.");
  item->Parents = parents;
  if (body.contains("name")) {
    if (!body["name"].is_string()) return Error(response, 400, "invalid", "Invalid Value: name");
    item->Name = body["name"];
  }
  response.set_content(Resource(*item).dump(), "application/json; charset=UTF-8");
}

void GoogleDriveServer::RemoveTree(const std::string& id) {
  // The child ids are collected before recursing because the recursive calls erase from items_,
  // which would break an iteration over it. An item with several parents is removed as soon as any
  // one of them is.
  std::vector<std::string> children;
  for (const Item& item : items_)
    if (std::count(item.Parents.begin(), item.Parents.end(), id)) children.push_back(item.Id);
  for (const std::string& child : children) RemoveTree(child);
  std::erase_if(items_, [&](const Item& item) { return item.Id == id; });
}

void GoogleDriveServer::DeleteFile(const std::string& id, httplib::Response& response) {
  const Item* item = Find(id);
  // The root is refused, even under the "root" alias, which keeps the root the first element of
  // items_.
  if (!item || item->Id == kRootId) return Error(response, 404, "notFound", "File not found: " + id + ".");
  RemoveTree(item->Id);
  response.status = 204;
}

void GoogleDriveServer::OpenSession(const std::string& fileId, const httplib::Request& request,
                                    httplib::Response& response) {
  if (request.get_param_value("uploadType") != "resumable")
    return Error(response, 400, "invalid", "Invalid Value: uploadType");
  // An empty body counts as {}, so an update session needs no metadata; a body that is not a JSON
  // object is refused.
  const nlohmann::json body =
      request.body.empty() ? nlohmann::json::object() : nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Error(response, 400, "parseError", "Parse Error");
  Session session;
  session.FileId = fileId;
  // For an existing file, the body's metadata is ignored and only the file's existence and
  // non-folder type are checked. For a new file, name is required and parents are checked as in
  // CreateFile, but the item is made only when the session completes.
  if (!fileId.empty()) {
    const Item* item = Find(fileId);
    if (!item || item->Folder) return Error(response, 404, "notFound", "File not found: " + fileId + ".");
  } else {
    if (!body.contains("name") || !body["name"].is_string())
      return Error(response, 400, "required", "Required parameter: name");
    session.Name = body["name"];
    session.MimeType = body.value("mimeType", std::string("application/octet-stream"));
    for (const auto& parent : body.value("parents", nlohmann::json::array({"root"}))) {
      const Item* folder = parent.is_string() ? Find(parent.get<std::string>()) : nullptr;
      if (!folder || !folder->Folder) return Error(response, 404, "notFound", "File not found: " + parent.dump());
      session.Parents.push_back(folder->Id);
    }
  }
  const std::string id = "session" + std::to_string(++serial_);
  sessions_[id] = std::move(session);
  // On the host it was asked at, as the service does.
  response.set_header("Location", servedAs_.BaseAskedBy(request, port_) + "/upload/drive/v3/files" + (fileId.empty() ? "" : "/" + fileId) +
                                      "?uploadType=resumable&upload_id=" + id);
  response.status = 200;
}

void GoogleDriveServer::CompleteSession(const std::string& sessionId, httplib::Response& response) {
  // Requires that sessionId is open; at() throws otherwise. The session is moved out before it is
  // erased because the erase destroys the map entry.
  Session session = std::move(sessions_.at(sessionId));
  sessions_.erase(sessionId);
  // A new file gets its id only now, so no item with that id exists before completion.
  if (session.FileId.empty()) session.FileId = NewId();
  // Recorded even when the answer below is 404, so a later PUT to this session finds no item and
  // answers 404 too.
  completed_[sessionId] = session.FileId;
  Item* item = nullptr;
  item = Find(session.FileId);
  // An empty name means an update session whose file was deleted while the session was open.
  if (!item && session.Name.empty()) return Error(response, 404, "notFound", "File not found: " + session.FileId + ".");
  if (!item) {
    items_.push_back({session.FileId, session.Name, session.MimeType, false, session.Parents, {}, {}});
    item = &items_.back();
  }
  item->Content = std::move(session.Received);
  item->Modified = "2026-12-14T09:00:00.000Z";
  response.status = 200;
  response.set_content(Resource(*item).dump(), "application/json; charset=UTF-8");
}

void GoogleDriveServer::PutSession(const httplib::Request& request, httplib::Response& response) {
  const std::string sessionId = request.get_param_value("upload_id");
  const auto found = sessions_.find(sessionId);
  // Sessions leave sessions_ on completion or cancellation. Only a completed one is found in
  // completed_, so a cancelled one answers 404.
  if (found == sessions_.end()) {
    // A completed session answers with its file.
    const auto done = completed_.find(sessionId);
    const Item* item = done == completed_.end() ? nullptr : Find(done->second);
    if (!item) return Error(response, 404, "notFound", "No such upload session");
    return response.set_content(Resource(*item).dump(), "application/json; charset=UTF-8");
  }
  Session& session = found->second;
  const std::string range = request.get_header_value("Content-Range");
  // Answers 308 with the range held so far. With 524288 bytes held, the header is
  // "bytes=0-524287"; with nothing held there is no Range header.
  const auto held = [&] {
    response.status = 308;
    if (!session.Received.empty()) response.set_header("Range", "bytes=0-" + std::to_string(session.Received.size() - 1));
  };

  // Without Content-Range the whole body is the file, and the session completes at once; this is
  // allowed only while the session is empty.
  if (range.empty()) {
    if (!session.Received.empty()) return Error(response, 400, "badRequest", "The session already holds content");
    session.Received = request.body;
    return CompleteSession(sessionId, response);
  }
  if (range.rfind("bytes ", 0) != 0) return Error(response, 400, "badRequest", "Invalid Content-Range: " + range);
  const std::string spec = range.substr(6);
  const auto slash = spec.find('/');
  if (slash == std::string::npos) return Error(response, 400, "badRequest", "Invalid Content-Range: " + range);
  const std::string span = spec.substr(0, slash), totalText = spec.substr(slash + 1);
  std::optional<long long> total;
  // A "*" total leaves the total unknown, so no chunk can be final and every chunk must be a
  // multiple of kChunkUnit.
  if (totalText != "*") total = Number(totalText);
  if (totalText != "*" && !total) return Error(response, 400, "badRequest", "Invalid Content-Range: " + range);
  const auto size = static_cast<long long>(session.Received.size());

  if (span == "*") {
    if (!request.body.empty()) return Error(response, 400, "badRequest", "A status request carries no content");
    if (total && *total < size) return Error(response, 400, "badRequest", "The total is less than what was sent");
    if (total && *total == size) return CompleteSession(sessionId, response);
    return held();
  }
  const auto dash = span.find('-');
  const auto first = Number(span.substr(0, dash == std::string::npos ? span.size() : dash));
  const auto last = dash == std::string::npos ? std::nullopt : Number(span.substr(dash + 1));
  // Both ends are required: "bytes 5/10" has no dash and "bytes 9-5/10" runs backwards, so both
  // are refused.
  if (!first || !last || *last < *first) return Error(response, 400, "badRequest", "Invalid Content-Range: " + range);
  // Chunks must continue exactly where the session ends; a resent or skipped range is refused
  // rather than merged.
  if (*first != size)
    return Error(response, 400, "badRequest",
                 "The upload offset is " + std::to_string(*first) + ", the session holds " + std::to_string(size));
  const auto length = static_cast<long long>(request.body.size());
  if (length != *last - *first + 1) return Error(response, 400, "badRequest", "Content-Range does not match the body");
  if (total && *last + 1 > *total) return Error(response, 400, "badRequest", "The range ends after the total");
  // For total 600000, "bytes 0-262143/600000" is 262144 bytes and not final, so it is kept and
  // answered 308. "bytes 524288-599999/600000" ends at the total, so it is final and may be 75712
  // bytes.
  const bool final = total && *last + 1 == *total;
  if (!final && length % kChunkUnit != 0)
    return Error(response, 400, "badRequest", "A chunk that is not the last must be a multiple of 256 KiB");

  // The post-decrement lets skip chunks pass first: with skip 1, the first chunk decrements it to
  // 0 and passes, and the second is dropped. The && stops the decrement once the drop is off
  // (dropKeep_ -1).
  if (dropKeep_ >= 0 && dropSkip_-- <= 0) {
    const bool whole = final && dropKeep_ >= length;
    // A partial keep is rounded down to whole units. With keep 300000 and a 524288-byte chunk,
    // 262144 bytes are kept; with keep 100000, none are.
    const long long keep = whole ? length : std::min<long long>(dropKeep_, length) / kChunkUnit * kChunkUnit;
    // A drop happens once; resetting dropKeep_ turns it off again.
    dropKeep_ = -1;
    session.Received += request.body.substr(0, static_cast<std::size_t>(keep));
    // The session completes and the file exists, but DropConnection then discards that answer, so
    // the client sees a broken connection and must learn the outcome through a status request.
    if (whole) CompleteSession(sessionId, response);
    return DropConnection(response);
  }
  session.Received += request.body;
  if (final) return CompleteSession(sessionId, response);
  held();
}

}  // namespace vandrel::test
