#pragma once
// A fake of the Graph drive interface and of the identity host's token endpoint on 127.0.0.1 (one
// listener), and of the pre-authenticated upload and download addresses it hands out (a second
// listener, as they live on another host). For the OneDrive client's tests; strict where the
// service is:
//  - Graph calls need "Authorization: Bearer <token>" with a token it issued and that has not
//    expired (else 401 "InvalidAuthenticationToken"); the upload and download addresses refuse
//    any Authorization header (401), as they authorise themselves;
//  - items are addressed as the client builds the addresses: /v1.0/me/drive or
//    /v1.0/drives/<id>, then /root, /root:<path> with ":<extra>", or /items/<id> with the extra
//    path after it (":/<name>:/content" and the like);
//  - listings answer at most PageSize children with an "@odata.nextLink";
//  - upload sessions take fragments in order: each must start where the last ended (416 with
//    "nextExpectedRanges" otherwise), name the session's whole size, and be a multiple of 320 KiB
//    of at most 60 MiB unless it is the last; the last one commits the content (until then the
//    name keeps its old content); a deleted session is gone;
//  - the token endpoint takes the refresh grant with client_id in the form body and refuses a
//    request that carries any Authorization header; every refresh rotates the refresh token, and
//    the one before is refused ("invalid_grant") once its replacement has been used.
// Switches: FailNext (429 or 503 with Retry-After, or "activityLimitReached"), a drive context
// naming another entity, next links on another host, and a connection dropped on a fragment.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/LoopbackServerThread.h"
#include "support/TestCertificate.h"

namespace vandrel::test {

class OneDriveServer {
 public:
  enum class Listener { Graph, Content };
  enum class Drop { None, Discarded, Taken };  // a dropped fragment: lost, or taken with its answer lost

  // `graph` serves Graph and the identity host, `content` the upload and download addresses.
  explicit OneDriveServer(std::string clientId, std::string clientSecret = {}, ServedAs graph = {},
                          ServedAs content = {});
  ~OneDriveServer();
  OneDriveServer(const OneDriveServer&) = delete;
  OneDriveServer& operator=(const OneDriveServer&) = delete;

  void Start();
  std::string BaseUrl() const;         // Graph and identity host: http://127.0.0.1:port
  std::string ContentBaseUrl() const;  // the upload and download addresses
  static constexpr const char* kDriveId = "b!drive7";

  // Tokens as if an earlier sign-in had issued them.
  std::string IssueRefreshToken();
  std::string IssueAccessToken();
  // Every access token issued so far is answered as expired from now on.
  void ExpireAccessTokens();
  void SetTokenLifetime(int seconds);

  // Content, by path below the root ("a/b.txt"); missing parent folders are made.
  void AddFolder(const std::string& path);
  void AddFile(const std::string& path, const std::string& content);
  std::optional<std::string> Content(const std::string& path) const;  // none: no such file
  bool Exists(const std::string& path) const;
  std::string IdOf(const std::string& path) const;
  // Every item by its path from the top ("a/", "a/b.txt"), folders with a trailing "/", sorted.
  std::vector<std::string> Paths() const;

  void SetPageSize(std::size_t children);
  // The next `count` requests on `listener` (the token endpoint excepted) answer `status` with
  // "Retry-After: retryAfter" and the error code `code`.
  void FailNext(Listener listener, int count, int status, std::string code, std::string retryAfter = "0");
  // The drive's "@odata.context": none the right one, "" left out.
  void SetDriveContext(std::optional<std::string> context);
  void SetNextLinkBase(std::string base);     // empty: this server
  // The drive's quota; by default 5 GiB in all, the content's bytes in use.
  void SetQuota(std::int64_t total, std::int64_t used);
  void DropNextFragment(Drop drop);

  // What it saw. Calls by "METHOD what": "GET children", "POST token", "PUT fragment", ...
  int Calls(const std::string& what) const;
  std::vector<std::string> FragmentRanges() const;  // Content-Range of every fragment taken
  std::vector<std::string> Refusals() const;        // why requests were refused, in order
  std::size_t OpenSessions() const;
  std::vector<std::string> TokenRequestBodies() const;

 private:
  struct Item {
    std::string Id;
    bool Folder = false;
    std::string Content;
    int Version = 1;
  };
  struct Session {
    std::string Path;
    std::string Behavior;
    std::int64_t Total = -1;
    std::string Received;
  };
  struct Target {
    std::string Path;   // below the root, "" the root
    std::string Extra;  // "", "/children", "/content", "/createUploadSession"
  };

  void Graph(const httplib::Request& request, httplib::Response& response);
  void Token(const httplib::Request& request, httplib::Response& response);
  void Fragment(const httplib::Request& request, httplib::Response& response);
  void SessionStatus(const httplib::Request& request, httplib::Response& response);
  void DeleteSession(const httplib::Request& request, httplib::Response& response);
  void Download(const httplib::Request& request, httplib::Response& response);

  bool Failing(Listener listener, httplib::Response& response);
  bool RefuseAuthorization(const httplib::Request& request, httplib::Response& response, const std::string& what);
  std::optional<Target> Resolve(const std::string& rest, httplib::Response& response) const;
  void List(const httplib::Request& request, const std::string& path, httplib::Response& response);
  void Update(const std::string& path, const nlohmann::json& body, httplib::Response& response);
  void Remove(const std::string& path);
  // The service names itself in its answers by the address it was asked at.
  std::string AskedBase(const httplib::Request& request) const;
  nlohmann::json DriveJson(const std::string& base) const;
  nlohmann::json ItemJson(const std::string& path) const;
  Item& Put(const std::string& path, bool folder, const std::string& content);
  void MakeParents(const std::string& path);
  const Item* Find(const std::string& path) const;
  std::string PathOfId(const std::string& id) const;
  std::string NewAccessToken();

  const std::string clientId_, clientSecret_;
  const ServedAs graphAs_, contentAs_;
  std::unique_ptr<httplib::Server> graph_, content_;
  LoopbackServerThread graphThread_, contentThread_;
  int graphPort_ = 0, contentPort_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;  // by path below the root, "" the root
  std::map<std::string, Session> sessions_;
  std::set<std::string> accessTokens_, refreshTokens_, revokedRefreshTokens_;
  std::map<std::string, std::string> predecessor_;  // refresh token -> the one it replaced
  int tokenLifetime_ = 3600;
  std::size_t pageSize_ = 200;
  std::map<Listener, int> failCount_;
  std::map<Listener, int> failStatus_;
  std::map<Listener, std::string> failCode_, failRetryAfter_;
  std::optional<std::string> driveContext_;
  std::string nextLinkBase_;
  std::optional<std::pair<std::int64_t, std::int64_t>> quota_;
  Drop drop_ = Drop::None;
  std::map<std::string, int> calls_;
  std::vector<std::string> fragments_, refusals_, tokenBodies_;
  int serial_ = 0;
};

}  // namespace vandrel::test
