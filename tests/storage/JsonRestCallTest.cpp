// JSON over REST against a local server: pages followed until the token is gone, the service's
// error body turned into the exception, and an answer that is not JSON reported as such.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "LocalHttpServer.h"
#include "storage/HTTPSClient.h"
#include "storage/JsonRestCall.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

using nlohmann::json;

// A service in the manner of the coming ones: listings continue with a cursor in the body,
// errors answer {"error_summary": ..., "error": {"message": ...}}.
JsonServiceHooks CursorServiceHooks() {
  JsonServiceHooks hooks;
  // The body is parsed with exceptions off, so a body that is not JSON gives a discarded value
  // that fails is_object. The hook then returns an empty ServiceError instead of throwing.
  hooks.DecodeError = [](const PipelineAnswer& answer) {
    ServiceError error;
    const json body = json::parse(answer.Body, nullptr, false);
    if (body.is_object()) {
      // value() falls back to "" when the key is absent, so an error body without error_summary
      // still decodes, just with an empty code.
      error.Code = body.value("error_summary", "");
      if (body.contains("error") && body["error"].is_object()) error.Message = body["error"].value("message", "");
    }
    return error;
  };
  hooks.NextPageToken = [](const json& page) -> std::optional<std::string> {
    // A missing or false has_more ends the listing. With has_more true but no cursor, the hook
    // returns an empty token, not nullopt, so paging would go on.
    if (!page.value("has_more", false)) return std::nullopt;
    return page.value("cursor", "");
  };
  // The continuation replaces the whole body with just the cursor, so the first request's
  // parameters (the path) are not sent again; the first test's expected bodies depend on this.
  hooks.RequestPage = [](JsonRequest& request, const std::string& token) {
    request.Path = "/files/list/continue";
    request.Body = json{{"cursor", token}};
  };
  return hooks;
}

class JsonRestCallTest : public ::testing::Test {
 protected:
  // BuildConfig is process-wide state. Each test starts with no overrides and a shipped file that
  // does not exist, so only the overrides set here count. The small retry delays keep the 503
  // retry test short.
  JsonRestCallTest() {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile("/nonexistent/CloudExplorer.conf");
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
  }
  // Overrides and the shipped file are reset so the next test, fixture or not, starts from the
  // same state.
  ~JsonRestCallTest() override {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  // The call on the server's address, taken from a setting as a service's would be.
  JsonRestCall Call() {
    BuildConfig::Override("TestService", "ApiAddress", server.Url("/api/"));
    return JsonRestCall(client, JsonRestCall::BaseAddressSetting("TestService", "ApiAddress"), CursorServiceHooks());
  }

  test::LocalHttpServer server;
  TElHTTPSClient client;
};

// Trace: /files/list answers cursor c1 with has_more true, so the call continues with c1. That
// page is empty but has c2 and has_more true, so it continues with c2. That page brings "c" with
// has_more false and stops. That is three pages and three requests, with the empty page still
// passed to the callback.
TEST_F(JsonRestCallTest, PagesAreFollowedUntilTheTokenIsGoneAnEmptyPageIncluded) {
  std::vector<std::string> received;
  server.Routes().Post("/api/files/list", [&](const httplib::Request& request, httplib::Response& response) {
    // Only the first request records its Content-Type, which shows the initial body goes out as
    // JSON. The continuation handler below records just the body.
    received.push_back(request.get_header_value("Content-Type") + " " + request.body);
    response.set_content(R"({"entries":["a","b"],"cursor":"c1","has_more":true})", "application/json");
  });
  server.Routes().Post("/api/files/list/continue", [&](const httplib::Request& request, httplib::Response& response) {
    received.push_back(request.body);
    const std::string cursor = json::parse(request.body).value("cursor", "");
    if (cursor == "c1")
      response.set_content(R"({"entries":[],"cursor":"c2","has_more":true})", "application/json");
    else
      response.set_content(R"({"entries":["c"],"cursor":"c3","has_more":false})", "application/json");
  });
  server.Start();

  JsonRestCall call = Call();
  JsonRequest request;
  request.Method = "POST";
  request.Path = "/files/list";
  // The path holds a space and an '&', so the expected body shows it is sent as JSON text,
  // untouched by URL or form encoding.
  request.Body = json{{"path", "/photos & more"}};
  std::vector<std::string> entries;
  int pages = 0;
  call.ForEachPage(request, [&](const json& page) {
    ++pages;
    for (const auto& entry : page["entries"]) entries.push_back(entry.get<std::string>());
  });

  EXPECT_EQ(pages, 3);
  EXPECT_EQ(entries, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(received, (std::vector<std::string>{R"(application/json {"path":"/photos & more"})",
                                                R"({"cursor":"c1"})", R"({"cursor":"c2"})"}));
}

TEST_F(JsonRestCallTest, QueryIsEncodedAndATransientFailureIsRetried) {
  // The handler runs on the server's thread, so the hit counter is atomic.
  std::atomic<int> hits{0};
  std::string seenName;
  server.Routes().Get("/api/v1/items", [&](const httplib::Request& request, httplib::Response& response) {
    seenName = request.get_param_value("name");
    // Post-increment: the first request sees 0 and gets a 503; every later one succeeds. With one
    // retry, hits ends at 2.
    if (hits++ == 0) {
      response.status = 503;
      response.set_content(R"({"error_summary":"too_busy"})", "application/json");
      return;
    }
    response.set_content(R"({"id":"42"})", "application/json");
  });
  server.Start();

  JsonRestCall call = Call();
  JsonRequest request;
  request.Path = "v1/items";
  // A space, '&' and '=' in one value must be percent-encoded, or the server would split it into
  // other parameters. seenName shows it arrives whole.
  request.Query = {{"name", "a b&c=d"}};
  EXPECT_EQ(call.Call(request), json({{"id", "42"}}));
  EXPECT_EQ(hits, 2);
  EXPECT_EQ(seenName, "a b&c=d");
}

TEST_F(JsonRestCallTest, AnExpiredBearerTokenIsRefreshedOnceAndTheCallRepeated) {
  std::vector<std::string> tokensSeen;
  server.Routes().Get("/api/me", [&](const httplib::Request& request, httplib::Response& response) {
    tokensSeen.push_back(request.get_header_value("Authorization"));
    if (request.get_header_value("Authorization") != "Bearer fresh") {
      response.status = 401;
      response.set_content(R"({"error_summary":"expired_access_token/"})", "application/json");
      return;
    }
    response.set_content(R"({"name":"me"})", "application/json");
  });
  server.Start();
  JsonRestCall call = Call();
  std::string token = "stale";
  int refreshes = 0;
  // The signer reads token through the lambda at each signing, so the refresh hook changing token
  // affects the repeated request.
  call.Pipeline().Sign = RequestPipeline::BearerSigner([&] { return token; });
  call.Pipeline().RefreshCredentials = [&] {
    ++refreshes;
    token = "fresh";
  };
  JsonRequest request;
  request.Path = "/me";
  // Trace: "Bearer stale" gets 401, the refresh sets the token to fresh, and the repeat with
  // "Bearer fresh" gets 200. That is exactly one refresh and two requests.
  EXPECT_EQ(call.Call(request).value("name", ""), "me");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(tokensSeen, (std::vector<std::string>{"Bearer stale", "Bearer fresh"}));

  // A token the service still refuses after the refresh is the caller's error.
  token = "revoked";
  // This refresh hook leaves the token at "revoked". The call gets 401, refreshes once (count 2),
  // repeats, gets 401 again, and throws instead of refreshing a second time.
  call.Pipeline().RefreshCredentials = [&] { ++refreshes; };
  try {
    call.Call(request);
    FAIL() << "no exception";
  } catch (const EJsonServiceError& error) {
    EXPECT_EQ(error.Status(), 401);
    EXPECT_EQ(error.ServiceCode(), "expired_access_token/");
  }
  EXPECT_EQ(refreshes, 2);
}

TEST_F(JsonRestCallTest, FailuresCarryTheServicesErrorOrSayTheAnswerIsNotJson) {
  server.Routes().Get("/api/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 409;
    response.set_content(R"({"error_summary":"path/not_found/","error":{"message":"No such folder"}})",
                         "application/json");
  });
  server.Routes().Get("/api/garbled", [](const httplib::Request&, httplib::Response& response) {
    // Status 200 with a truncated JSON body. The expected Status of 200 below shows InvalidJson is
    // raised even for a successful status.
    response.set_content(R"({"entries": [1, 2)", "application/json");
  });
  server.Routes().Get("/api/empty", [](const httplib::Request&, httplib::Response& response) {
    // A 204 with no body is expected to yield a null json value rather than a parse error.
    response.status = 204;
  });
  server.Start();
  JsonRestCall call = Call();
  JsonRequest request;

  request.Path = "/missing";
  try {
    call.Call(request);
    FAIL() << "no exception";
  } catch (const EJsonServiceError& error) {
    EXPECT_EQ(error.ErrorCode(), JsonRestErrorCodes::RequestFailed);
    EXPECT_EQ(error.Status(), 409);
    EXPECT_EQ(error.ServiceCode(), "path/not_found/");
    EXPECT_EQ(error.ServiceMessage(), "No such folder");
    // what() must carry the service's own message, not just the status.
    EXPECT_NE(std::string(error.what()).find("No such folder"), std::string::npos) << error.what();
  }

  request.Path = "/garbled";
  try {
    call.Call(request);
    FAIL() << "no exception";
  } catch (const EJsonServiceError& error) {
    EXPECT_EQ(error.ErrorCode(), JsonRestErrorCodes::InvalidJson);
    EXPECT_EQ(error.Status(), 200);
    EXPECT_NE(std::string(error.what()).find("not JSON"), std::string::npos) << error.what();
  }

  request.Path = "/empty";
  EXPECT_TRUE(call.Call(request).is_null());
}

// Without the fixture, no override supplies the address and the shipped file does not exist, so
// looking up the setting is expected to throw.
TEST(JsonRestCallSettingTest, AnUnsetServiceAddressIsAnError) {
  BuildConfig::ClearOverrides();
  BuildConfig::SetShippedFile("/nonexistent/CloudExplorer.conf");
  EXPECT_THROW(JsonRestCall::BaseAddressSetting("TestService", "ApiAddress"), EElDataStorageError);
  BuildConfig::SetShippedFile({});
}

}  // namespace
}  // namespace vandrel
