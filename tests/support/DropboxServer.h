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
//    refresh token it issued; it does not rotate refresh tokens, as the service does not.
// FailNext makes the next calls answer 429 (with Retry-After and the given reason) or another
// status such as 503 or 500 (with a plain-text body).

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

namespace vandrel::test {

class DropboxServer {
 public:
  DropboxServer(std::string appKey, std::string appSecret);
  ~DropboxServer();
  DropboxServer(const DropboxServer&) = delete;
  DropboxServer& operator=(const DropboxServer&) = delete;

  void Start();
  std::string BaseUrl() const;  // http://127.0.0.1:port

  // Tokens as if an earlier sign-in had issued them.
  std::string IssueAccessToken();
  std::string IssueRefreshToken();
  // The token is answered with "expired_access_token" from now on.
  void ExpireAccessToken(const std::string& token);

  // Content (paths as displayed, "/a/B"); a missing parent folder is made.
  void AddFolder(const std::string& path);
  void AddFile(const std::string& path, std::int64_t size);
  // The path as displayed of the entry at `path` (any case); empty when there is none.
  std::string DisplayPathOf(const std::string& path) const;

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
  };
  struct Cursor {
    std::vector<std::string> Keys;  // lower-case paths of the listing
    std::size_t Next = 0;
  };
  using Handler = void (DropboxServer::*)(const nlohmann::json& body, httplib::Response& response);
  struct Endpoint {
    Handler Handle;
    std::map<std::string, nlohmann::json::value_t> Fields;  // allowed fields and their types
    std::set<std::string> Required;
    bool TakesBody = true;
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

  void AnswerPage(Cursor cursor, httplib::Response& response);
  nlohmann::json Metadata(const Entry& entry) const;
  Entry& Put(const std::string& path, bool folder, std::int64_t size);
  void MakeParents(const std::string& path);
  const Entry* Find(const std::string& path) const;

  const std::string appKey_, appSecret_;
  std::unique_ptr<httplib::Server> server_;
  LoopbackServerThread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;  // by lower-case path
  std::map<std::string, Cursor> cursors_;
  std::set<std::string> accessTokens_, expiredTokens_, refreshTokens_;
  std::size_t pageSize_ = 500;
  int failCount_ = 0, failStatus_ = 0;
  std::string failReason_, failRetryAfter_;
  std::map<std::string, int> calls_;
  std::vector<std::string> tokenBodies_;
  int serial_ = 0;
};

}  // namespace vandrel::test
