// The fake Dropbox service refuses the content calls the service refuses, so a client test that
// passes against it does not pass by the fake's leniency.

#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/DropboxServer.h"

namespace vandrel {
namespace {

using test::DropboxServer;

// Sends raw HTTP requests to the fake Dropbox server. Each one carries a single flaw the real
// service would reject, and the test checks its status and, where given, the start of its
// error_summary. One upload session is opened and given three bytes before the table runs, so the
// two offset cases are measured against a known position. Afterwards the test checks that an
// append ahead of the session is told the right offset, that the stored /taken.txt still holds
// "old", and that no /s.txt was created.
TEST(DropboxFakeServiceTest, RefusesMalformedAndMisplacedContentCalls) {
  DropboxServer server("app-key", "app-secret");
  server.Start();
  const std::string token = server.IssueAccessToken();
  server.AddFileContent("/taken.txt", "old");
  httplib::Client client(server.BaseUrl());

  // Posts with the Dropbox-API-Arg header and, unless bearer is false, the issued token. A missing
  // answer is recorded as a failure and replaced by a default Response, so the remaining cases
  // still run.
  const auto call = [&](const std::string& path, const std::string& argument, const std::string& type,
                        const std::string& body = {}, bool bearer = true) {
    httplib::Headers headers{{"Dropbox-API-Arg", argument}};
    if (bearer) headers.emplace("Authorization", "Bearer " + token);
    auto answer = client.Post(path.c_str(), headers, body, type.c_str());
    EXPECT_TRUE(answer) << path;
    return answer ? *answer : httplib::Response{};
  };
  const std::string octets = "application/octet-stream";
  // The start call sends no body. cursor stops right after the offset key, so each use appends a
  // number and the closing braces: cursor + "5}}" asks for offset 5.
  const auto start = call("/2/files/upload_session/start", R"({"close": false})", octets);
  ASSERT_EQ(start.status, 200);
  const std::string session = nlohmann::json::parse(start.body)["session_id"];
  const std::string cursor = R"({"session_id": ")" + session + R"(", "offset": )";

  struct Case {
    const char* Name;
    std::string Path, Argument, Type, Body;
    bool Bearer;
    int Status;
    std::string Summary;  // the start of "error_summary"; "" for a plain-text answer
  };
  // "/TAKEN.txt" differs from the stored "/taken.txt" only in case, so its add-mode conflict shows
  // the fake matching paths without regard to case. "0123" is a revision the stored file does not
  // have.
  const Case cases[] = {
      {"argument not ASCII", "/2/files/upload", "{\"path\": \"/Citt\xC3\xA0.txt\"}", octets, "x", true, 400, ""},
      {"argument not JSON", "/2/files/upload", "{path: /a.txt}", octets, "x", true, 400, ""},
      {"unknown field", "/2/files/upload", R"({"path": "/a.txt", "size": 1})", octets, "x", true, 400, ""},
      {"upload not sent as octets", "/2/files/upload", R"({"path": "/a.txt"})", "application/x-www-form-urlencoded",
       "x", true, 400, ""},
      {"no bearer", "/2/files/upload", R"({"path": "/a.txt"})", octets, "x", false, 401, "invalid_access_token"},
      {"client time with a fraction", "/2/files/upload",
       R"({"path": "/a.txt", "client_modified": "2026-11-02T08:15:30.5Z"})", octets, "x", true, 400, ""},
      {"added over a file", "/2/files/upload", R"({"path": "/TAKEN.txt", "mode": "add"})", octets, "x", true, 409,
       "path/conflict/file"},
      {"update of another revision", "/2/files/upload",
       R"({"path": "/taken.txt", "mode": {".tag": "update", "update": "0123"}})", octets, "x", true, 409,
       "path/conflict/file"},
      {"append ahead of the session", "/2/files/upload_session/append_v2", R"({"cursor": )" + cursor + "5}}", octets,
       "abc", true, 409, "incorrect_offset"},
      {"append to no session", "/2/files/upload_session/append_v2",
       R"({"cursor": {"session_id": "none", "offset": 0}})", octets, "abc", true, 409, "not_found"},
      {"finish behind the session", "/2/files/upload_session/finish",
       R"({"cursor": )" + cursor + R"(2}, "commit": {"path": "/s.txt"}})", octets, "", true, 409,
       "lookup_failed/incorrect_offset"},
      {"download with a body", "/2/files/download", R"({"path": "/taken.txt"})", "text/plain", "x", true, 400, ""},
      {"download of nothing", "/2/files/download", R"({"path": "/none.txt"})", "", "", true, 409, "path/not_found"},
  };
  // The session holds three bytes from here on, which the two offset cases are measured against.
  ASSERT_EQ(call("/2/files/upload_session/append_v2", R"({"cursor": )" + cursor + "0}}", octets, "abc").status, 200);
  for (const Case& c : cases) {
    const httplib::Response answer = call(c.Path, c.Argument, c.Type, c.Body, c.Bearer);
    EXPECT_EQ(answer.status, c.Status) << c.Name << ": " << answer.body;
    if (!c.Summary.empty()) {
      const nlohmann::json error = nlohmann::json::parse(answer.body, nullptr, false);
      // error_summary may carry more after the expected tag, so only its start is compared: rfind
      // at position 0 returns 0 exactly when the summary begins with c.Summary.
      EXPECT_EQ(error.value("error_summary", "").rfind(c.Summary, 0), 0u) << c.Name << ": " << answer.body;
    }
  }
  // With three bytes in the session, an append at offset 9 is refused, and the error names 3 as
  // the offset to go on from.
  const nlohmann::json ahead = nlohmann::json::parse(
      call("/2/files/upload_session/append_v2", R"({"cursor": )" + cursor + "9}}", octets, "abc").body);
  EXPECT_EQ(ahead["error"]["correct_offset"], 3);
  // No refused upload touched the stored file, and the finish at the wrong offset committed
  // nothing.
  EXPECT_EQ(server.ContentOf("/taken.txt"), "old");
  EXPECT_EQ(server.DisplayPathOf("/s.txt"), "");
}

}  // namespace
}  // namespace vandrel
