/*
 * Emulates the OneDrive Graph endpoints on two loopback servers for tests. One server answers
 * Graph item requests and the token form; the other takes upload-session fragments and downloads
 * at addresses that authorise themselves. Items live in a map keyed by slash-separated path, with
 * the empty path as the root. Every handler and test accessor takes mutex_, so a test can seed
 * content, arm failures and read counters while a client runs. Requests enter Graph, are cut by
 * Resolve into a path and a trailing action, then go to List, Update, Put or Remove. Start must
 * run before any URL is built, since item JSON and upload URLs embed the content port.
 */
#include "support/OneDriveServer.h"

#include <algorithm>
#include <tuple>

namespace vandrel::test {
namespace {

// Every fragment but the last must be a whole multiple of this unit, 320 KiB as Fragment's refusal
// message says.
constexpr std::int64_t kFragmentUnit = 327680;
// 192 units is 62914560 bytes, the 60 MiB cap that Fragment enforces with a 413.
constexpr std::int64_t kMaxFragment = 192 * kFragmentUnit;

// Returns everything before the last slash, or the empty root path for a top-level name: "a/b/c"
// gives "a/b" and "a" gives "". MakeParents stops climbing on that empty result.
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// With no slash, rfind yields npos and npos + 1 wraps to 0, so the whole path comes back.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Joining under the root adds no slash, which keeps keys like "x" rather than "/x".
std::string Join(const std::string& folder, const std::string& name) { return folder.empty() ? name : folder + "/" + name; }

// Writes the Graph error envelope {"error":{"code","message"}}; clients branch on the code.
void GraphError(httplib::Response& response, int status, const std::string& code, const std::string& message) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump(), "application/json");
}

// Takes the text after "Bearer " only when the header starts with it, else returns empty.
std::string Bearer(const httplib::Request& request) {
  const std::string authorization = request.get_header_value("Authorization");
  return authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string();
}

}  // namespace

// Seeds the root under the empty path, then routes every Graph verb under /v1.0 to Graph and the
// token form to Token. On the content server, the first regex group of the upload and download
// addresses carries the session or item id for the handlers.
OneDriveServer::OneDriveServer(std::string clientId, std::string clientSecret, ServedAs graphAs, ServedAs contentAs)
    : clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      graphAs_(std::move(graphAs)),
      contentAs_(std::move(contentAs)),
      graph_(graphAs_.NewServer()),
      content_(contentAs_.NewServer()) {
  items_[""] = Item{"root-0", true, {}, 1};
  const auto graph = [this](const httplib::Request& q, httplib::Response& r) { Graph(q, r); };
  graph_->Get(R"(/v1\.0/.*)", graph);
  graph_->Post(R"(/v1\.0/.*)", graph);
  graph_->Put(R"(/v1\.0/.*)", graph);
  graph_->Patch(R"(/v1\.0/.*)", graph);
  graph_->Delete(R"(/v1\.0/.*)", graph);
  graph_->Post("/common/oauth2/v2.0/token", [this](const httplib::Request& q, httplib::Response& r) { Token(q, r); });
  content_->Put(R"(/upload/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { Fragment(q, r); });
  content_->Get(R"(/upload/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { SessionStatus(q, r); });
  content_->Delete(R"(/upload/([^/]+))",
                   [this](const httplib::Request& q, httplib::Response& r) { DeleteSession(q, r); });
  content_->Get(R"(/download/([^/]+))", [this](const httplib::Request& q, httplib::Response& r) { Download(q, r); });
}

OneDriveServer::~OneDriveServer() = default;

// Graph starts first. Each Start blocks until its server runs and records the bound port that
// BaseUrl, ContentBaseUrl and every generated link depend on.
void OneDriveServer::Start() {
  graphPort_ = graphThread_.Start(*graph_, "the Graph server");
  contentPort_ = contentThread_.Start(*content_, "the OneDrive content server");
}

std::string OneDriveServer::BaseUrl() const { return graphAs_.BaseUrl(graphPort_); }

std::string OneDriveServer::ContentBaseUrl() const { return contentAs_.BaseUrl(contentPort_); }

std::string OneDriveServer::IssueRefreshToken() {
  const std::lock_guard lock(mutex_);
  // serial_ is one counter shared by item ids, tokens and session ids, so no two issued values
  // repeat.
  return *refreshTokens_.insert("M.refresh-" + std::to_string(++serial_)).first;
}

std::string OneDriveServer::IssueAccessToken() {
  const std::lock_guard lock(mutex_);
  return NewAccessToken();
}

// Expects mutex_ to be held already; IssueAccessToken and Token both call it under the lock. Graph
// accepts a bearer only while it is in accessTokens_.
std::string OneDriveServer::NewAccessToken() { return *accessTokens_.insert("EwB.access-" + std::to_string(++serial_)).first; }

void OneDriveServer::ExpireAccessTokens() {
  const std::lock_guard lock(mutex_);
  // After this every Graph call gets 401 until the client refreshes, because Graph checks the
  // bearer against this set.
  accessTokens_.clear();
}

void OneDriveServer::SetTokenLifetime(int seconds) {
  const std::lock_guard lock(mutex_);
  tokenLifetime_ = seconds;
}

void OneDriveServer::AddFolder(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // Missing ancestors become folders first, because ItemJson looks up the parent with at().
  MakeParents(path);
  Put(path, true, {});
}

void OneDriveServer::AddFile(const std::string& path, const std::string& content) {
  const std::lock_guard lock(mutex_);
  MakeParents(path);
  Put(path, false, content);
}

std::vector<std::string> OneDriveServer::Paths() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  // The root is skipped and folders get a trailing slash, so a test can compare against a sorted
  // list like "a/", "a/b.txt".
  for (const auto& [path, item] : items_)
    if (!path.empty()) paths.push_back(path + (item.Folder ? "/" : ""));
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<std::string> OneDriveServer::Content(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const Item* item = Find(path);
  if (!item || item->Folder) return std::nullopt;
  return item->Content;
}

bool OneDriveServer::Exists(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return Find(path) != nullptr;
}

std::string OneDriveServer::IdOf(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const Item* item = Find(path);
  return item ? item->Id : std::string();
}

void OneDriveServer::SetPageSize(std::size_t children) {
  const std::lock_guard lock(mutex_);
  pageSize_ = children;
}

// Arms the next count requests on one listener to fail with this status, optional code and
// Retry-After; Failing spends them one at a time. Graph and Content keep separate counts, and a
// later call replaces the earlier setting.
void OneDriveServer::FailNext(Listener listener, int count, int status, std::string code, std::string retryAfter) {
  const std::lock_guard lock(mutex_);
  failCount_[listener] = count;
  failStatus_[listener] = status;
  failCode_[listener] = std::move(code);
  failRetryAfter_[listener] = std::move(retryAfter);
}

void OneDriveServer::SetDriveContext(std::optional<std::string> context) {
  const std::lock_guard lock(mutex_);
  driveContext_ = std::move(context);
}

void OneDriveServer::SetNextLinkBase(std::string base) {
  const std::lock_guard lock(mutex_);
  nextLinkBase_ = std::move(base);
}

void OneDriveServer::SetQuota(std::int64_t total, std::int64_t used) {
  const std::lock_guard lock(mutex_);
  // Once set, DriveJson reports these figures instead of summing stored content sizes.
  quota_.emplace(total, used);
}

void OneDriveServer::DropNextFragment(Drop drop) {
  const std::lock_guard lock(mutex_);
  // Applies only to the next fragment that passes every check; Fragment resets it to None on use.
  drop_ = drop;
}

int OneDriveServer::Calls(const std::string& what) const {
  const std::lock_guard lock(mutex_);
  const auto found = calls_.find(what);
  return found == calls_.end() ? 0 : found->second;
}

std::vector<std::string> OneDriveServer::FragmentRanges() const {
  const std::lock_guard lock(mutex_);
  return fragments_;
}

std::vector<std::string> OneDriveServer::Refusals() const {
  const std::lock_guard lock(mutex_);
  return refusals_;
}

std::size_t OneDriveServer::OpenSessions() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<std::string> OneDriveServer::TokenRequestBodies() const {
  const std::lock_guard lock(mutex_);
  return tokenBodies_;
}

// --- Items

OneDriveServer::Item& OneDriveServer::Put(const std::string& path, bool folder, const std::string& content) {
  // operator[] creates a default Item for a new path, and an empty Id marks it as new, so it gets
  // a fresh id. An existing item keeps its id and gets a higher Version, which changes its eTag,
  // cTag and download link.
  Item& item = items_[path];
  if (item.Id.empty()) {
    item.Id = "01ITEM" + std::to_string(++serial_);
  } else {
    ++item.Version;
  }
  item.Folder = folder;
  item.Content = content;
  return item;
}

void OneDriveServer::MakeParents(const std::string& path) {
  // Climbs from the direct parent to the top. For "a/b/c.txt" it checks "a/b" and then "a",
  // creating only those not present.
  for (std::string parent = ParentOf(path); !parent.empty(); parent = ParentOf(parent))
    if (!Find(parent)) Put(parent, true, {});
}

const OneDriveServer::Item* OneDriveServer::Find(const std::string& path) const {
  const auto found = items_.find(path);
  return found == items_.end() ? nullptr : &found->second;
}

std::string OneDriveServer::PathOfId(const std::string& id) const {
  for (const auto& [path, item] : items_)
    if (item.Id == id) return path;
  // Callers compare against "\n" to mean not found; the empty string could not serve, since it is
  // the root's key.
  return "\n";  // no item has it
}

std::string OneDriveServer::AskedBase(const httplib::Request& request) const {
  return graphAs_.BaseAskedBy(request, graphPort_);
}

nlohmann::json OneDriveServer::DriveJson(const std::string& base) const {
  std::int64_t used = 0;
  // By default, used is the byte total of all stored content and the total is a fixed figure;
  // SetQuota replaces both.
  for (const auto& [path, item] : items_) used += std::int64_t(item.Content.size());
  std::int64_t total = 5368709120LL;
  if (quota_) std::tie(total, used) = *quota_;
  nlohmann::json drive{{"id", kDriveId},
          {"driveType", "personal"},
          {"name", "OneDrive"},
          {"createdDateTime", "2024-03-01T09:00:00Z"},
          {"owner", {{"user", {{"displayName", "Franco Esposito"}, {"id", "4f1c"}}}}},
          {"quota",
           {{"deleted", 0}, {"remaining", total - used}, {"state", "normal"}, {"total", total}, {"used", used}}}};
  // An unset context is built from the base the client asked with. A context set to an empty
  // string drops the field.
  const std::string context = driveContext_.value_or(base + "/v1.0/$metadata#drives/$entity");
  if (!context.empty()) drive["@odata.context"] = context;
  return drive;
}

nlohmann::json OneDriveServer::ItemJson(const std::string& path) const {
  // at() throws for a path not stored, so callers pass only paths they have found or just written.
  const Item& item = items_.at(path);
  nlohmann::json json{{"id", item.Id},
                      {"name", path.empty() ? "root" : NameOf(path)},
                      {"eTag", "\"{" + item.Id + "}," + std::to_string(item.Version) + "\""},
                      {"cTag", "\"c:{" + item.Id + "}," + std::to_string(item.Version) + "\""},
                      {"size", item.Content.size()},
                      {"createdDateTime", "2026-11-02T08:15:30Z"},
                      {"lastModifiedDateTime", "2026-11-02T08:15:31.25Z"},
                      {"webUrl", "https://onedrive.example/redir?resid=" + item.Id},
                      {"createdBy", {{"user", {{"displayName", "Franco Esposito"}}}}},
                      {"fileSystemInfo",
                       {{"createdDateTime", "2026-11-01T10:00:00Z"}, {"lastModifiedDateTime", "2026-11-01T11:00:00Z"}}}};
  // The root carries a root facet and no parentReference. Other items point at their parent's id
  // and at a path such as /drive/root:/a for an item inside a.
  if (path.empty()) {
    json["root"] = nlohmann::json::object();
  } else {
    const std::string parent = ParentOf(path);
    json["parentReference"] = {{"driveId", kDriveId},
                               {"driveType", "personal"},
                               {"id", items_.at(parent).Id},
                               {"path", "/drive/root:" + (parent.empty() ? std::string() : "/" + parent)}};
  }
  if (item.Folder) {
    // childCount counts direct children only, found by comparing ParentOf of every key with this
    // path.
    std::size_t children = 0;
    for (const auto& [each, unused] : items_)
      if (!each.empty() && each != path && ParentOf(each) == path) ++children;
    json["folder"] = {{"childCount", children}};
  } else {
    json["file"] = {{"mimeType", "application/octet-stream"}};
    // The version goes into the tempauth query, so a rewrite changes the link. Download itself
    // looks up only the id.
    json["@microsoft.graph.downloadUrl"] =
        ContentBaseUrl() + "/download/" + item.Id + "?tempauth=v" + std::to_string(item.Version);
  }
  return json;
}

// Erases the item and every key under path + "/". The trailing slash keeps "ab" when "a" is
// removed.
void OneDriveServer::Remove(const std::string& path) {
  for (auto it = items_.begin(); it != items_.end();)
    it = it->first == path || it->first.rfind(path + "/", 0) == 0 ? items_.erase(it) : std::next(it);
}

// --- Graph

bool OneDriveServer::Failing(Listener listener, httplib::Response& response) {
  // operator[] makes an unarmed listener read zero, so its requests pass.
  int& count = failCount_[listener];
  if (count <= 0) return false;
  --count;
  const int status = failStatus_[listener];
  const std::string code = failCode_[listener];
  response.set_header("Retry-After", failRetryAfter_[listener]);
  // When no code was armed, the code falls back to tooManyRequests for 429 and serviceNotAvailable
  // for any other status.
  GraphError(response, status, code.empty() ? (status == 429 ? "tooManyRequests" : "serviceNotAvailable") : code,
             "Please retry after the time given");
  return true;
}

std::optional<OneDriveServer::Target> OneDriveServer::Resolve(const std::string& rest,
                                                              httplib::Response& response) const {
  Target target;
  // "/root/children" gives the empty root Path and Extra "/children". "/root" alone gives an empty
  // Extra.
  if (rest == "/root" || rest.rfind("/root/", 0) == 0) {
    target.Extra = rest.substr(5);
    return target;
  }
  // "/root:/a/b.txt:/content" gives Path "a/b.txt" and Extra "/content". A closing colon must be
  // followed by a slash, and an empty path or one ending in a slash is refused.
  if (rest.rfind("/root:/", 0) == 0) {
    std::string path = rest.substr(7);
    if (const auto colon = path.find(':'); colon != std::string::npos) {
      target.Extra = path.substr(colon + 1);
      path.erase(colon);
      if (target.Extra.empty() || target.Extra.front() != '/') {
        GraphError(response, 400, "invalidRequest", "Malformed path");
        return std::nullopt;
      }
    }
    if (path.empty() || path.back() == '/') {
      GraphError(response, 400, "invalidRequest", "Malformed path");
      return std::nullopt;
    }
    target.Path = path;
    return target;
  }
  // The id ends at the first slash or colon: "/items/01ITEM3/children" keeps "/children".
  // "/items/01ITEM3:/c.txt:/content" resolves c.txt inside that item's path and leaves "/content",
  // while a missing closing colon is a 400.
  if (rest.rfind("/items/", 0) == 0) {
    std::string id = rest.substr(7);
    std::string extra;
    if (const auto cut = id.find_first_of("/:"); cut != std::string::npos) {
      extra = id.substr(cut);
      id.erase(cut);
    }
    const std::string path = PathOfId(id);
    if (path == "\n") {
      GraphError(response, 404, "itemNotFound", "The resource could not be found.");
      return std::nullopt;
    }
    target.Path = path;
    if (extra.rfind(":/", 0) == 0) {
      const auto colon = extra.find(':', 2);
      if (colon == std::string::npos) {
        GraphError(response, 400, "invalidRequest", "Malformed path");
        return std::nullopt;
      }
      target.Path = Join(path, extra.substr(2, colon - 2));
      extra = extra.substr(colon + 1);
    }
    target.Extra = extra;
    return target;
  }
  GraphError(response, 400, "invalidRequest", "Invalid request");
  return std::nullopt;
}

void OneDriveServer::Graph(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  // The bearer check runs before Failing, so only requests with a valid token spend an armed
  // failure. Each refusal is logged for Refusals.
  if (!accessTokens_.count(Bearer(request))) {
    refusals_.push_back("no valid bearer on " + request.method + " " + request.path);
    return GraphError(response, 401, "InvalidAuthenticationToken", "Access token is empty or has expired.");
  }
  if (Failing(Listener::Graph, response)) return;

  std::string rest = request.path.substr(5);  // after "/v1.0"
  // The drive is reachable both as /me/drive and by its id, and both count as "GET drive".
  if (rest == "/me/drive" || rest == "/drives/" + std::string(kDriveId)) {
    ++calls_["GET drive"];
    if (request.method != "GET") return GraphError(response, 405, "invalidRequest", "Method not allowed");
    return response.set_content(DriveJson(AskedBase(request)).dump(), "application/json");
  }
  // Strips "/me/drive" (9 characters) or "/drives/<id>" so that rest starts with /root or /items
  // for Resolve.
  if (rest.rfind("/me/drive/", 0) == 0) {
    rest.erase(0, 9);
  } else if (rest.rfind("/drives/" + std::string(kDriveId) + "/", 0) == 0) {
    rest.erase(0, 8 + std::string(kDriveId).size());
  } else {
    return GraphError(response, 404, "itemNotFound", "No such drive");
  }
  const auto target = Resolve(rest, response);
  if (!target) return;
  const Item* item = Find(target->Path);
  // Parsing without exceptions turns a missing or malformed body into a discarded value, which the
  // is_object checks below reject.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);

  if (request.method == "GET" && target->Extra.empty()) {
    ++calls_["GET item"];
    if (!item) return GraphError(response, 404, "itemNotFound", "The resource could not be found.");
    return response.set_content(ItemJson(target->Path).dump(), "application/json");
  }
  if (request.method == "GET" && target->Extra == "/children") return List(request, target->Path, response);
  if (request.method == "POST" && target->Extra == "/children") {
    ++calls_["POST children"];
    if (!item || !item->Folder) return GraphError(response, 404, "itemNotFound", "The parent folder does not exist.");
    // Only folders can be created here: the body needs a string name and a folder facet.
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() || !body.contains("folder"))
      return GraphError(response, 400, "invalidRequest", "A folder needs a name and a folder facet.");
    const std::string path = Join(target->Path, body["name"].get<std::string>());
    if (Find(path)) return GraphError(response, 409, "nameAlreadyExists", "The specified item name already exists.");
    Put(path, true, {});
    response.status = 201;
    return response.set_content(ItemJson(path).dump(), "application/json");
  }
  // Simple upload answers 201 for a new file and 200 when it replaces one. Missing parents are
  // created, and a folder with the same name is a 409.
  if (request.method == "PUT" && target->Extra == "/content") {
    ++calls_["PUT content"];
    if (item && item->Folder) return GraphError(response, 409, "nameAlreadyExists", "A folder has that name.");
    const bool made = !item;
    MakeParents(target->Path);
    Put(target->Path, false, request.body);
    response.status = made ? 201 : 200;
    return response.set_content(ItemJson(target->Path).dump(), "application/json");
  }
  if (request.method == "POST" && target->Extra == "/createUploadSession") {
    ++calls_["POST createUploadSession"];
    std::string behavior = "replace";
    // conflictBehavior defaults to replace. "fail" refuses an existing item, and a folder at the
    // path is refused whatever the behavior.
    if (body.is_object() && body.contains("item"))
      behavior = body["item"].value("@microsoft.graph.conflictBehavior", behavior);
    if (item && (item->Folder || behavior == "fail"))
      return GraphError(response, 409, "nameAlreadyExists", "The specified item name already exists.");
    const std::string id = "sess" + std::to_string(++serial_);
    // Total stays -1 until the first fragment fixes the size, and Received grows with each
    // accepted fragment.
    sessions_[id] = Session{target->Path, behavior, -1, {}};
    return response.set_content(nlohmann::json{{"uploadUrl", ContentBaseUrl() + "/upload/" + id + "?guid=x"},
                                                {"expirationDateTime", "2026-12-20T00:00:00Z"},
                                                {"nextExpectedRanges", {"0-"}}}
                                    .dump(),
                                "application/json");
  }
  if (request.method == "PATCH" && target->Extra.empty()) {
    ++calls_["PATCH item"];
    // The root is never renamed here, and the DELETE branch below likewise never removes it.
    if (!item || target->Path.empty()) return GraphError(response, 404, "itemNotFound", "The resource could not be found.");
    return Update(target->Path, body, response);
  }
  if (request.method == "DELETE" && target->Extra.empty()) {
    ++calls_["DELETE item"];
    if (!item || target->Path.empty()) return GraphError(response, 404, "itemNotFound", "The resource could not be found.");
    Remove(target->Path);
    response.status = 204;
    return;
  }
  GraphError(response, 400, "invalidRequest", "Invalid request");
}

void OneDriveServer::List(const httplib::Request& request, const std::string& path, httplib::Response& response) {
  ++calls_["GET children"];
  const Item* folder = Find(path);
  if (!folder) return GraphError(response, 404, "itemNotFound", "The resource could not be found.");
  if (!folder->Folder) return GraphError(response, 400, "invalidRequest", "The item is not a folder.");
  const std::string filter = request.get_param_value("$filter");
  // The only filter understood is "folder ne null", which keeps only folders.
  if (!filter.empty() && filter != "folder ne null")
    return GraphError(response, 400, "invalidRequest", "Unsupported filter: " + filter);
  std::vector<std::string> children;
  for (const auto& [each, item] : items_)
    if (!each.empty() && each != path && ParentOf(each) == path && (filter.empty() || item.Folder)) children.push_back(each);
  std::size_t from = 0;
  // $skiptoken is the index of the page's first child. With page size 2 and five children, pages
  // start at 0, 2 and 4, and only the first two carry a nextLink.
  if (request.has_param("$skiptoken")) from = std::stoul(request.get_param_value("$skiptoken"));
  nlohmann::json values = nlohmann::json::array();
  for (std::size_t i = from; i < children.size() && i < from + pageSize_; ++i) values.push_back(ItemJson(children[i]));
  nlohmann::json page{{"@odata.context", AskedBase(request) + "/v1.0/$metadata#drives('" + kDriveId + "')/items"},
                      {"value", values}};
  if (from + pageSize_ < children.size()) {
    // nextLinkBase_ lets a test point follow-up links at another host. The filter is copied into
    // the link so that later pages stay filtered.
    std::string next = (nextLinkBase_.empty() ? AskedBase(request) : nextLinkBase_) + "/v1.0/drives/" + kDriveId + "/items/" +
                       folder->Id + "/children?$skiptoken=" + std::to_string(from + pageSize_);
    if (!filter.empty()) next += "&$filter=folder%20ne%20null";
    page["@odata.nextLink"] = next;
  }
  response.set_content(page.dump(), "application/json");
}

// Renames and moves in one step. The name defaults to the current one and the parent to the
// current parent, unless parentReference gives a folder id.
void OneDriveServer::Update(const std::string& path, const nlohmann::json& body, httplib::Response& response) {
  if (!body.is_object()) return GraphError(response, 400, "invalidRequest", "The body is not a JSON object.");
  std::string parent = ParentOf(path);
  std::string name = NameOf(path);
  if (body.contains("name")) name = body["name"].get<std::string>();
  if (body.contains("parentReference")) {
    const nlohmann::json& reference = body["parentReference"];
    if (reference.contains("driveId") && reference["driveId"] != kDriveId)
      return GraphError(response, 400, "invalidRequest", "Moves between drives are not supported.");
    parent = PathOfId(reference.value("id", std::string()));
    if (parent == "\n") return GraphError(response, 404, "itemNotFound", "The target folder does not exist.");
    if (!items_.at(parent).Folder) return GraphError(response, 400, "invalidRequest", "The target is not a folder.");
    // A folder cannot move into itself or below itself. Testing the "path/" prefix rather than
    // path alone still lets a sibling like "ab" receive "a".
    if (parent == path || parent.rfind(path + "/", 0) == 0)
      return GraphError(response, 400, "invalidRequest", "An item cannot be moved into itself.");
  }
  const std::string moved = Join(parent, name);
  if (moved != path) {
    if (Find(moved)) return GraphError(response, 409, "nameAlreadyExists", "The specified item name already exists.");
    // Every key at or under path is rekeyed by swapping the prefix, so moving "a" to "d/b" turns
    // "a/x" into "d/b/x". Ids and versions travel along, and the batch is merged back afterwards.
    std::map<std::string, Item> taken;
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->first == path || it->first.rfind(path + "/", 0) == 0) {
        taken[moved + it->first.substr(path.size())] = it->second;
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    items_.merge(taken);
  }
  // When name and parent are unchanged, the item is echoed as it is.
  response.set_content(ItemJson(moved).dump(), "application/json");
}

void OneDriveServer::Token(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  // Every body is kept, refused or not, for TokenRequestBodies.
  ++calls_["POST token"];
  tokenBodies_.push_back(request.body);
  const auto refuse = [&](int status, const std::string& error, const std::string& description) {
    refusals_.push_back("token: " + description);
    response.status = status;
    response.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                         "application/json");
  };
  // Acts as a public-client endpoint: any Authorization header is refused, and client_secret is
  // checked only when the form sends one.
  if (request.has_header("Authorization"))
    return refuse(401, "invalid_client", "AADSTS7000218: a public client sends no Authorization header");
  if (request.get_param_value("client_id") != clientId_ ||
      (request.has_param("client_secret") && request.get_param_value("client_secret") != clientSecret_))
    return refuse(401, "invalid_client", "AADSTS700016: unknown client or wrong secret");
  if (request.get_param_value("grant_type") != "refresh_token")
    return refuse(400, "unsupported_grant_type", "only refresh_token is served here");
  const std::string used = request.get_param_value("refresh_token");
  if (!refreshTokens_.count(used) || revokedRefreshTokens_.count(used))
    return refuse(400, "invalid_grant", "AADSTS70000: the refresh token is invalid or was replaced");
  // Using a token retires the one it replaced.
  if (const auto before = predecessor_.find(used); before != predecessor_.end())
    revokedRefreshTokens_.insert(before->second);
  // Rotation: refreshing with R1 yields R2 and records R1 as its predecessor. R1 stays usable
  // until R2 itself is used, which revokes R1 and yields R3.
  const std::string renewed = *refreshTokens_.insert("M.refresh-" + std::to_string(++serial_)).first;
  predecessor_[renewed] = used;
  const std::string access = NewAccessToken();
  // expires_in only reports tokenLifetime_. Access tokens leave accessTokens_ only through
  // ExpireAccessTokens.
  response.set_content(nlohmann::json{{"token_type", "Bearer"},
                                      {"scope", "files.readwrite.all"},
                                      {"expires_in", tokenLifetime_},
                                      {"access_token", access},
                                      {"refresh_token", renewed}}
                           .dump(),
                       "application/json");
}

// --- Pre-authenticated addresses

bool OneDriveServer::RefuseAuthorization(const httplib::Request& request, httplib::Response& response,
                                         const std::string& what) {
  // Upload and download addresses authorise themselves, so any Authorization header is refused and
  // logged.
  if (!request.has_header("Authorization")) return false;
  refusals_.push_back("Authorization sent to the " + what + " address");
  GraphError(response, 401, "unauthenticated", "This address authorises itself; it takes no Authorization header.");
  return true;
}

void OneDriveServer::Fragment(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_["PUT fragment"];
  // The Authorization refusal runs before the armed Content failure, so a request carrying the
  // header does not spend one.
  if (RefuseAuthorization(request, response, "upload")) return;
  if (Failing(Listener::Content, response)) return;
  const auto found = sessions_.find(request.matches[1]);
  if (found == sessions_.end()) return GraphError(response, 404, "itemNotFound", "The upload session does not exist.");
  Session& session = found->second;
  const std::string range = request.get_header_value("Content-Range");
  long long first = -1, last = -1, total = -1;
  // The header must read "bytes first-last/total" with first <= last < total, for example "bytes
  // 0-327679/1000000". Once the first fragment sets the total, a different total is refused.
  if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) != 3 || first < 0 || last < first ||
      total <= last)
    return GraphError(response, 400, "invalidRequest", "Bad Content-Range: " + range);
  if (session.Total >= 0 && total != session.Total)
    return GraphError(response, 400, "invalidRequest", "The size differs from the session's");
  // Fragments must arrive in order. The next one must start at the count of bytes received so far,
  // else the answer is 416 with the range the session still needs.
  const auto expected = std::int64_t(session.Received.size());
  if (first != expected) {
    refusals_.push_back("fragment " + range + " while " + std::to_string(expected) + " was expected");
    response.status = 416;
    response.set_content(nlohmann::json{{"error",
                                         {{"code", "invalidRange"},
                                          {"message", "The fragment does not start where expected."}}},
                                        {"nextExpectedRanges", {std::to_string(expected) + "-"}}}
                             .dump(),
                         "application/json");
    return;
  }
  // For 0-327679 the size is 327680 bytes, and the body must be exactly that long.
  const std::int64_t size = last - first + 1;
  if (std::int64_t(request.body.size()) != size)
    return GraphError(response, 400, "invalidRequest", "The body does not match the Content-Range");
  if (size > kMaxFragment) return GraphError(response, 413, "requestTooLarge", "Fragments are at most 60 MiB");
  // Only the fragment ending at total - 1 may have an odd size. With total 1000000, 0-327679 and
  // 327680-655359 pass, and then 655360-999999 finishes the upload.
  const bool final = last + 1 == total;
  if (!final && size % kFragmentUnit != 0) {
    refusals_.push_back("fragment " + range + " is no multiple of 320 KiB");
    return GraphError(response, 400, "invalidRequest", "Fragments must be multiples of 320 KiB");
  }
  // The drop mode is read and cleared before use, so it hits exactly one fragment that passed the
  // checks.
  const Drop drop = drop_;
  drop_ = Drop::None;
  if (drop == Drop::Discarded) {
    // The connection ends before an answer: nothing of the fragment is kept.
    response.status = 202;
    // A provider that returns false at once ends the response without its body, so the client sees
    // a broken answer.
    response.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
      return false;
    });
    return;
  }
  session.Total = total;
  session.Received += request.body;
  fragments_.push_back(range);
  // Taken keeps the bytes but cuts the answer the same way. On the last fragment it still commits
  // the file and closes the session below, so a retry finds the session gone.
  if (drop == Drop::Taken) {
    response.status = 202;
    response.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
      return false;
    });
    if (!final) return;
  }
  if (!final) {
    response.status = 202;
    response.set_content(nlohmann::json{{"expirationDateTime", "2026-12-20T00:00:00Z"},
                                        {"nextExpectedRanges", {std::to_string(last + 1) + "-"}}}
                             .dump(),
                         "application/json");
    return;
  }
  // Commit answers 201 when the path was new and 200 when it was replaced. Erasing the session
  // lowers OpenSessions by one.
  const bool made = !Find(session.Path);
  MakeParents(session.Path);
  Put(session.Path, false, session.Received);
  const std::string path = session.Path;
  sessions_.erase(found);
  if (drop == Drop::Taken) return;
  response.status = made ? 201 : 200;
  response.set_content(ItemJson(path).dump(), "application/json");
}

void OneDriveServer::SessionStatus(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_["GET session"];
  if (RefuseAuthorization(request, response, "upload")) return;
  const auto found = sessions_.find(request.matches[1]);
  if (found == sessions_.end()) return GraphError(response, 404, "itemNotFound", "The upload session does not exist.");
  // The resume point is the number of bytes received so far.
  response.set_content(nlohmann::json{{"expirationDateTime", "2026-12-20T00:00:00Z"},
                                      {"nextExpectedRanges", {std::to_string(found->second.Received.size()) + "-"}}}
                           .dump(),
                       "application/json");
}

void OneDriveServer::DeleteSession(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_["DELETE session"];
  if (RefuseAuthorization(request, response, "upload")) return;
  // erase returns how many entries it removed, so an unknown session id gets a 404.
  if (!sessions_.erase(request.matches[1]))
    return GraphError(response, 404, "itemNotFound", "The upload session does not exist.");
  response.status = 204;
}

void OneDriveServer::Download(const httplib::Request& request, httplib::Response& response) {
  const std::lock_guard lock(mutex_);
  ++calls_["GET download"];
  if (RefuseAuthorization(request, response, "download")) return;
  if (Failing(Listener::Content, response)) return;
  // The id comes from the route; the tempauth query is not read.
  const std::string path = PathOfId(request.matches[1]);
  const Item* item = path == "\n" ? nullptr : Find(path);
  if (!item || item->Folder) return GraphError(response, 404, "itemNotFound", "The resource could not be found.");
  // cpp-httplib answers a Range itself (206 and Content-Range, 416 when it cannot be served).
  response.set_content(item->Content, "application/octet-stream");
}

}  // namespace vandrel::test
