#pragma once
// A fake of the Dropbox remote-procedure interface (API version 2) on 127.0.0.1 and a free port,
// for the client's tests. It is strict where the service is:
//  - every call needs "Authorization: Bearer <token>" with a token it issued: none or an unknown
//    one -> 401 "invalid_access_token", an expired one -> 401 "expired_access_token";
//  - bodies must be JSON objects sent as "application/json" with only the fields the endpoint
//    knows, of the right types (else 400 with a plain-text explanation, as the service answers);
//    the account requests take no body (and no Content-Type but JSON);
//  - paths: the root is "" (never "/") in a listing and cannot be asked for in get_metadata;
//    lookups ignore case (ASCII letters only here); missing -> 409 "path/not_found" (and
//    "path_lookup", "from_lookup" for delete and move), taken -> 409 "path/conflict" and
//    "to/conflict";
//  - list_folder answers at most PageSize entries with a cursor and "has_more"; the cursor is good
//    for list_folder/continue only;
//  - /oauth2/token takes the refresh grant for the registered app (HTTP Basic or body fields) and a
//    refresh token it issued; it does not rotate refresh tokens, as the service does not;
//  - content calls (upload, upload sessions, download) carry their argument in "Dropbox-API-Arg",
//    which must be ASCII only (else 400) and a JSON object with the endpoint's fields; uploads need
//    "Content-Type: application/octet-stream"; a download answers the file's metadata in
//    "Dropbox-API-Result" and honours "Range" (206);
//  - an upload or a finished session stores its file whole or not at all; a write mode "add" or
//    an "update" of another revision meets a file that is there with 409 "path/conflict/file";
//  - session appends and the finish must name the session's exact offset, else 409
//    "incorrect_offset" with "correct_offset"; unknown or finished sessions are "not_found",
//    closed ones refuse appends with "closed".
// FailNext makes the next calls answer 429 (with Retry-After and the given reason) or another
// status such as 503 or 500 (with a plain-text body).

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

class DropboxServer {
 public:
  DropboxServer(std::string appKey, std::string appSecret, ServedAs servedAs = {});
  ~DropboxServer();
  DropboxServer(const DropboxServer&) = delete;
  DropboxServer& operator=(const DropboxServer&) = delete;

  void Start();
  std::string BaseUrl() const;  // http://127.0.0.1:port
  // Start, and [Dropbox] of the build configuration pointed at this server (its hosts and the app
  // identity it was made with), as overrides.
  void StartAsConfiguredService();

  // Tokens as if an earlier sign-in had issued them.
  std::string IssueAccessToken();
  std::string IssueRefreshToken();
  // The token is answered with "expired_access_token" from now on.
  void ExpireAccessToken(const std::string& token);
  // The refresh token is refused ("invalid_grant") from now on, as after the user revoked access.
  void RevokeRefreshToken(const std::string& token);
  // A code as the service's authorization page hands it out: traded once at the token endpoint
  // (with a code verifier and the redirect address) for a new access and refresh token.
  std::string IssueAuthorizationCode();

  // Content (paths as displayed, "/a/B"); a missing parent folder is made.
  void AddFolder(const std::string& path);
  void AddFile(const std::string& path, std::int64_t size);
  // A file holding `content`.
  void AddFileContent(const std::string& path, const std::string& content);
  // The path as displayed of the entry at `path` (any case); empty when there is none.
  std::string DisplayPathOf(const std::string& path) const;
  // The bytes of the file at `path` (a file added by size holds FillByte(i) at offset i).
  std::string ContentOf(const std::string& path) const;
  // Every item by its path from the top ("a/", "a/b.txt"), folders with a trailing "/", sorted.
  std::vector<std::string> Paths() const;
  static char FillByte(std::int64_t offset) { return char('a' + offset % 26); }

  // Upload sessions: every append that was carried out, in order, and the sessions begun but not
  // finished.
  struct SessionAppend {
    std::string Session;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
  };
  std::vector<SessionAppend> Appends() const;
  int OpenSessions() const;
  // The next append is carried out and then answered with `status`, as when its answer is lost.
  void AnswerNextAppendWith(int status);
  // The "Range" header of every download, in order ("" when none was sent).
  std::vector<std::string> DownloadRanges() const;

  void SetPageSize(std::size_t entries);
  // The next `count` calls (the token endpoint excepted) answer `status`: 429 with "Retry-After:
  // retryAfter" and `reason` ("too_many_requests", "too_many_write_operations"), or any other
  // status with a plain-text body.
  void FailNext(int count, int status, std::string reason = "too_many_requests", std::string retryAfter = "0");

  // What it saw: calls per endpoint path ("/2/files/list_folder"), the token requests' bodies.
  int Calls(const std::string& endpoint) const;
  std::vector<std::string> TokenRequestBodies() const;

 private:
  struct Entry {
    std::string Display;
    bool Folder = false;
    std::string Id;
    std::int64_t Size = 0;
    std::string Rev;
    std::optional<std::string> Content;  // none: FillByte up to Size
  };
  struct Session {
    std::string Content;
    bool Closed = false;
  };
  struct Cursor {
    std::vector<std::string> Keys;  // lower-case paths of the listing
    std::size_t Next = 0;
  };
  using Handler = void (DropboxServer::*)(const nlohmann::json& body, httplib::Response& response);
  using ContentHandler = void (DropboxServer::*)(const nlohmann::json& argument, const httplib::Request& request,
                                                 httplib::Response& response);
  using Fields = std::map<std::string, nlohmann::json::value_t>;  // discarded: checked by the handler
  struct Endpoint {
    Handler Handle;
    Fields Allowed;  // allowed fields and their types
    std::set<std::string> Required;
    bool TakesBody = true;
    ContentHandler Content = nullptr;  // a content call: the argument comes in "Dropbox-API-Arg"
    bool Upload = false;               // its body is content ("application/octet-stream")
  };

  void Serve(const std::string& path, const Endpoint& endpoint, const httplib::Request& request,
             httplib::Response& response);
  void Token(const httplib::Request& request, httplib::Response& response);

  void ListFolder(const nlohmann::json& body, httplib::Response& response);
  void ListFolderContinue(const nlohmann::json& body, httplib::Response& response);
  void GetMetadata(const nlohmann::json& body, httplib::Response& response);
  void CreateFolder(const nlohmann::json& body, httplib::Response& response);
  void DeleteEntry(const nlohmann::json& body, httplib::Response& response);
  void MoveEntry(const nlohmann::json& body, httplib::Response& response);
  void CurrentAccount(const nlohmann::json& body, httplib::Response& response);
  void SpaceUsage(const nlohmann::json& body, httplib::Response& response);
  void ServeContent(const std::string& function, const Endpoint& endpoint, const httplib::Request& request,
                    httplib::Response& response);
  void Upload(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response);
  void SessionStart(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response);
  void SessionAppendV2(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response);
  void SessionFinish(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response);
  void Download(const nlohmann::json& argument, const httplib::Request& request, httplib::Response& response);
  // Stores `content` as the commit (an upload's argument or a finish's "commit") asks; false when
  // it was refused, with the answer given.
  bool Commit(const std::string& function, const nlohmann::json& commit, std::string content,
              httplib::Response& response);
  // The session of a cursor with its offset checked; nullptr when refused, with the answer given
  // (`lookup` wraps the error as the finish does).
  Session* SessionAt(const nlohmann::json& cursor, bool lookup, httplib::Response& response);

  void AnswerPage(Cursor cursor, httplib::Response& response);
  nlohmann::json Metadata(const Entry& entry) const;
  Entry& Put(const std::string& path, bool folder, std::int64_t size);
  void MakeParents(const std::string& path);
  const Entry* Find(const std::string& path) const;
  static std::string BytesOf(const Entry& entry);

  const std::string appKey_, appSecret_;
  const ServedAs servedAs_;
  std::unique_ptr<httplib::Server> server_;
  LoopbackServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by lower-case path
  std::map<std::string, Cursor> cursors_;
  std::set<std::string> accessTokens_, expiredTokens_, refreshTokens_, codes_;
  std::size_t pageSize_ = 500;
  int failCount_ = 0, failStatus_ = 0;
  std::string failReason_, failRetryAfter_;
  std::map<std::string, int> calls_;
  std::vector<std::string> tokenBodies_;
  std::map<std::string, Session> sessions_;
  std::vector<SessionAppend> appends_;
  int answerNextAppend_ = 0;
  std::vector<std::string> ranges_;
  int serial_ = 0;
};

}  // namespace vandrel::test
