#pragma once
// A fake of the Drive interface (version 3) and its accounts host on 127.0.0.1 and a free port,
// for the Google Drive client's tests. It is strict where the service is:
//  - every request but the token endpoint needs "Authorization: Bearer <token>" with a token it
//    issued (401 "authError" otherwise);
//  - "q" is parsed, not matched as text: clauses "'<id>' in parents", "name = '<text>'",
//    "mimeType = '<text>'" (or !=), "trashed = true|false", joined by "and", optionally in
//    parentheses, strings in single quotes with "\" escaping "\" and "'"; anything else is 400
//    "invalid" (an unescaped quote in a name included);
//  - pageSize from 1 to 1000 (default 100) with "nextPageToken"; a token is good for the same
//    query only;
//  - resumable sessions: "Content-Range: bytes a-b/total|*" chunks must start at the byte the
//    session holds and, unless final, be a multiple of 256 KiB; "bytes */total|*" asks the state
//    (308 with "Range: bytes=0-n", no Range while it holds nothing; 200 and the file once it
//    completed); a session's file is made, or its content replaced, only when the session
//    completes; DELETE cancels it (499);
//  - several items may share a name in a folder; "root" is the alias of the root folder's id;
//  - /o/oauth2/token takes the refresh grant for the registered client and a refresh token it
//    issued ("invalid_grant" otherwise).
// Switches: FailNext (403 rateLimitExceeded / userRateLimitExceeded, 429, 503), an empty first
// page that still carries a token, a maximum page size below the one asked for, and a chunk whose
// connection drops after part of it was kept.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/LoopbackServerThread.h"
#include "support/TestCertificate.h"

namespace vandrel::test {

class GoogleDriveServer {
 public:
  static constexpr std::int64_t kChunkUnit = 262144;
  static constexpr const char* kRootId = "0AdriveRootFolderId";

  GoogleDriveServer(std::string clientId, std::string clientSecret, ServedAs servedAs = {});
  ~GoogleDriveServer();
  GoogleDriveServer(const GoogleDriveServer&) = delete;
  GoogleDriveServer& operator=(const GoogleDriveServer&) = delete;

  void Start();
  // Starts, and points [GoogleDrive] at this server with the client identity it was made with and
  // [Network] at retries that wait milliseconds (the other settings overridden so far are dropped).
  void StartAsTheService();
  std::string BaseUrl() const;  // http://127.0.0.1:port

  std::string IssueAccessToken();
  std::string IssueRefreshToken();
  // The token is refused (401) from now on.
  void ExpireAccessToken(const std::string& token);

  // Content; the new item's id. `parentId` "" is the root.
  std::string AddFolder(const std::string& parentId, const std::string& name);
  std::string AddFile(const std::string& parentId, const std::string& name, const std::string& content,
                      const std::string& mimeType = "text/plain");
  // The ids of the items `path` ("a/b.txt") names, walking every item of each name.
  std::vector<std::string> IdsOf(const std::string& path) const;
  // Every item by its path from My Drive ("a/", "a/b.txt"; one line per item of a shared name),
  // folders with a trailing "/", sorted.
  std::vector<std::string> Paths() const;
  std::string ContentOf(const std::string& id) const;
  std::vector<std::string> ParentsOf(const std::string& id) const;
  std::string NameOf(const std::string& id) const;
  bool Exists(const std::string& id) const;
  std::size_t ItemCount() const;  // the root not counted
  std::size_t OpenSessions() const;

  // Every listing answers its first page empty, with a token to the real first page.
  void SetEmptyFirstPage(bool on);
  // No page holds more than this, whatever was asked (0: as asked).
  void SetMaxPageSize(std::size_t items);
  // The next `count` requests (the token endpoint excepted) answer `status`: 403 with `reason`
  // ("rateLimitExceeded", "userRateLimitExceeded"), 429 or 503.
  void FailNext(int count, int status, std::string reason = {});
  // The content chunk after the next `skip` keeps `keep` bytes (rounded down to 256 KiB; a final
  // chunk kept whole completes its session) and its connection drops before the answer.
  void DropNextChunk(std::int64_t keep, int skip = 0);

  // What it saw: "METHOD /path" per request, the Content-Range of each session PUT ("" when
  // none), the page sizes asked for, and the token requests.
  int Calls(const std::string& methodAndPath) const;
  std::vector<std::string> ContentRanges() const;
  std::vector<int> PageSizes() const;
  int TokenRequests() const;

 private:
  struct Item {
    std::string Id, Name, MimeType;
    bool Folder = false;
    std::vector<std::string> Parents;
    std::string Content;
    std::string Modified;
  };
  struct Session {
    std::string FileId;  // empty: a new file, made from the metadata below
    std::string Name, MimeType;
    std::vector<std::string> Parents;
    std::string Received;
  };
  struct Page {
    std::string Query;
    std::size_t Offset = 0;
  };

  bool Authorized(const httplib::Request& request, httplib::Response& response);
  bool Failing(httplib::Response& response);
  void Token(const httplib::Request& request, httplib::Response& response);
  void About(httplib::Response& response);
  void List(const httplib::Request& request, httplib::Response& response);
  void GetFile(const std::string& id, const httplib::Request& request, httplib::Response& response);
  void CreateFile(const httplib::Request& request, httplib::Response& response);
  void PatchFile(const std::string& id, const httplib::Request& request, httplib::Response& response);
  void DeleteFile(const std::string& id, httplib::Response& response);
  void OpenSession(const std::string& fileId, const httplib::Request& request, httplib::Response& response);
  void PutSession(const httplib::Request& request, httplib::Response& response);
  // Makes the session's file, or gives the file its content; the answer is the file's resource.
  void CompleteSession(const std::string& sessionId, httplib::Response& response);
  static void DropConnection(httplib::Response& response);

  std::string NewId();
  Item* Find(const std::string& id);  // "root" included
  const Item* Find(const std::string& id) const;
  nlohmann::json Resource(const Item& item) const;
  void RemoveTree(const std::string& id);

  const std::string clientId_, clientSecret_;
  const ServedAs servedAs_;
  std::unique_ptr<httplib::Server> server_;
  LoopbackServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<Item> items_;  // in creation order; the root first
  std::map<std::string, Session> sessions_;
  std::map<std::string, Page> pages_;
  std::set<std::string> accessTokens_, refreshTokens_;
  bool emptyFirstPage_ = false;
  std::size_t maxPageSize_ = 0;
  int failCount_ = 0, failStatus_ = 0;
  std::string failReason_;
  std::int64_t dropKeep_ = -1;
  int dropSkip_ = 0;
  std::map<std::string, std::string> completed_;  // session -> the file it made or changed
  std::map<std::string, int> calls_;
  std::vector<std::string> contentRanges_;
  std::vector<int> pageSizes_;
  int tokenRequests_ = 0;
  int serial_ = 0;
};

}  // namespace vandrel::test
