// The OAuth 2.0 engine: a code-flow sign-in with PKCE against a local authorisation server that
// checks the verifier, the state and the client identity; redirects and token replies read as the
// engine must read them; refresh; custom parameters; token requests through the pipeline.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "LocalHttpServer.h"
#include "storage/HTTPSClient.h"
#include "storage/OAuth2Client.h"
#include "storage/OAuth2TokenCall.h"
#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

constexpr const char* kClientId = "app-id";
// The value holds a space, a slash and a plus, so the expected form bodies show their
// percent-encoding as app%20secret%2F%2B.
constexpr const char* kClientSecret = "app secret/+";
// Nothing listens on this address. Redirects to it are never followed; Browse and the test cases
// hand them to the engine as response lines.
constexpr const char* kRedirect = "http://127.0.0.1:8099/";

using test::PkceChallenge;

// How an action failed: its ErrorCode and message, and the server's error name and description
// for an EElOAuth2ServerError. Code 0: it did not fail.
struct Failure {
  int Code = 0;
  std::string Message;
  std::string Name;
  std::string Description;
};

// Runs the action and captures a failure as data. EElOAuth2ServerError is checked first so its
// error name and description are kept; any other EStormcaskError gives only code and message.
// Other exception types are not caught and reach the test.
template <class Action>
Failure FailureOf(Action&& action) {
  try {
    action();
  } catch (const EElOAuth2ServerError& error) {
    return {error.ErrorCode(), error.what(), error.ErrorName(), error.ErrorDescription()};
  } catch (const EStormcaskError& error) {
    return {error.ErrorCode(), error.what(), {}, {}};
  }
  return {};
}

class OAuth2ClientTest : public ::testing::Test {
 protected:
  OAuth2ClientTest() {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile("/nonexistent/CloudExplorer.conf");
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
    // The authorisation server starts before every test, so SignInEngine's endpoints are always
    // live.
    server.Start();
  }
  ~OAuth2ClientTest() override {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }

  // An engine configured as the browser sign-in configures it.
  TElOAuth2Client SignInEngine() const {
    TElOAuth2Client engine;
    engine.AuthEndpoint = server.AuthorizeUrl();
    engine.TokenEndpoint = server.TokenUrl();
    engine.AppClientId = kClientId;
    engine.AppClientSecret = kClientSecret;
    engine.ReturnURI = kRedirect;
    engine.RequestedScope = "files.read offline_access";
    engine.UseCodeFlowWithPkce();
    return engine;
  }

  // The browser opens the authorisation address; its redirect reply, not followed, is handed over.
  static std::vector<std::string> Browse(const std::string& url) {
    // The test browser's single hop is turned into the raw lines a redirect listener would see.
    // The status text is always "Found", whatever the status number.
    const test::BrowserHop hop = test::TestBrowser::Get(url);
    return {"HTTP/1.1 " + std::to_string(hop.Status) + " Found", "Location: " + hop.Location};
  }

  test::AuthorizationServer server{kClientId, kClientSecret};
  TElHTTPSClient client;
  // client is declared before pipeline, so it is constructed first; pipeline is initialised with
  // it.
  RequestPipeline pipeline{client};
};

TEST_F(OAuth2ClientTest, CodeFlowWithPkceSignsInAndTheServerRefusesAnAlteredExchange) {
  struct Case {
    const char* name;
    std::string (*alter)(std::string body);  // the token request's body as sent
    int expectedCode;                         // 0: signed in
  };
  const Case cases[] = {
      {"as built", [](std::string body) { return body; }, 0},
      {"another verifier",
       [](std::string body) {
         // "code_verifier=" is 14 characters, so at lands on the value's first character. The
         // replacement runs to the next '&', or to the end of the body when there is none, because
         // replace clips the count.
         const auto at = body.find("code_verifier=") + 14;
         // A fresh random verifier no longer matches the challenge sent at authorisation, so the
         // server must refuse the grant.
         return body.replace(at, body.find('&', at) - at, TElOAuth2Client::RandomUrlSafeValue());
       },
       OAuth2ErrorCodes::InvalidGrant},
      {"another secret",
       [](std::string body) {
         const auto at = body.find("client_secret=") + 14;
         return body.replace(at, body.find('&', at) - at, "guess");
       },
       OAuth2ErrorCodes::InvalidClient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TElOAuth2Client engine = SignInEngine();
    TElOAuth2Request request;
    engine.BuildAuthorizationRequest(request);
    ASSERT_EQ(request.RequestMethod, TElOAuth2RequestMethod::rmUserAgent);
    // 43 characters is the shortest verifier PKCE allows, and all of them must come from the
    // URL-safe set checked below.
    ASSERT_EQ(engine.PkceVerifier.size(), 43u);
    EXPECT_EQ(engine.PkceVerifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    // false means the sign-in is not finished yet. The engine keeps the code and switches the
    // request to a POST for the token exchange.
    ASSERT_FALSE(engine.HandleResponse(Browse(request.RequestURL), {}, request));
    EXPECT_NE(server.LastAuthorizeQuery().find("&code_challenge=" + PkceChallenge(engine.PkceVerifier) +
                                                "&code_challenge_method=S256"),
              std::string::npos);
    // rfind with position 0 only matches at the start, so this is a starts-with test for the
    // server's code prefix.
    EXPECT_EQ(engine.AuthCode.rfind("code-", 0), 0u) << engine.AuthCode;
    ASSERT_EQ(request.RequestMethod, TElOAuth2RequestMethod::rmPost);

    request.RequestBody = c.alter(request.RequestBody);
    // The count before sending lets the last check prove that exactly one token request went out,
    // whether it succeeded or not.
    const std::size_t sentBefore = server.TokenRequestBodies().size();
    if (c.expectedCode == 0) {
      ASSERT_TRUE(SendOAuth2TokenRequest(engine, pipeline, request)) << server.LastTokenRefusal();
      EXPECT_TRUE(engine.Authorized);
      EXPECT_TRUE(server.IsAccessToken(engine.BearerToken));
      EXPECT_TRUE(server.IsRefreshToken(engine.RenewalToken));
      EXPECT_EQ(engine.BearerTokenKind, "bearer");
      EXPECT_EQ(engine.LifetimeSeconds, 3600);
      const auto inAnHour = std::chrono::system_clock::now() + std::chrono::hours(1);
      // With a LifetimeSeconds of 3600, ValidUntil must be about an hour from now; a minute of
      // slack absorbs the test's own running time.
      EXPECT_LT(std::chrono::abs(engine.ValidUntil - inAnHour), std::chrono::minutes(1));
      EXPECT_EQ(request.RequestMethod, TElOAuth2RequestMethod::rmNone);
    } else {
      const Failure failure = FailureOf([&] { SendOAuth2TokenRequest(engine, pipeline, request); });
      EXPECT_EQ(failure.Code, c.expectedCode);
      // The engine's error name and description, joined as "name: description", must match what
      // the server says it refused.
      EXPECT_EQ(failure.Name + ": " + failure.Description, server.LastTokenRefusal());
      EXPECT_FALSE(engine.Authorized);
    }
    EXPECT_EQ(server.TokenRequestBodies().size() - sentBefore, 1u);  // a refusal is not repeated
  }
}

TEST_F(OAuth2ClientTest, RedirectsAreReadByNameAndARefusedOneLeavesTheEngineWaiting) {
  struct Case {
    std::vector<std::string> lines;
    std::string code;  // expected AuthCode when accepted
    int errorCode;     // 0: accepted
    std::string inMessage;
    std::string errorName = {};  // of a server error
  };
  const std::string hit = "http://127.0.0.1:8099/";
  const Case cases[] = {
      {{"GET /?code=a%2Fb+c%C3%A9&state=s-1 HTTP/1.1"}, "a/b+c\xC3\xA9", 0, ""},
      {{"HTTP/1.1 302 Found", "Location: " + hit + "?state=s-1&code=xyz#ignored"}, "xyz", 0, ""},
      {{"GET /?state=s-1&error=access_denied&error_description=The%20user%20said%20no HTTP/1.1"},
       "", OAuth2ErrorCodes::AccessDenied, "Server reports: Access Denied\r\nDescription: The user said no\r\nURI: \r\n",
       "access_denied"},
      {{"GET /?error=slow_down&state=s-1 HTTP/1.1"}, "", OAuth2ErrorCodes::ServerErrorBase, "Server reports: slow_down",
       "slow_down"},
      {{"GET /?code=x&state=s-2 HTTP/1.1"}, "", OAuth2ErrorCodes::StateMismatch, "Invalid state parameter value"},
      {{"GET /?code=x HTTP/1.1"}, "", OAuth2ErrorCodes::StateMismatch, "Invalid state parameter value"},
      {{"GET /?error=access_denied&state=forged HTTP/1.1"}, "", OAuth2ErrorCodes::StateMismatch, ""},
      {{"GET /?state=s-1 HTTP/1.1"}, "", OAuth2ErrorCodes::InvalidResponse, "code"},
      {{"GET /favicon.ico HTTP/1.1"}, "", OAuth2ErrorCodes::InvalidResponse, "No authorization result data"},
      {{"HTTP/1.1 200 OK", "Location: " + hit + "?code=x&state=s-1"}, "", OAuth2ErrorCodes::WrongRedirectStatus,
       "Invalid HTTP response code received (200) while 302 expected"},
      {{"HTTP/1.1 302 Found"}, "", OAuth2ErrorCodes::InvalidResponse, "No Location field in the response"},
      {{}, "", OAuth2ErrorCodes::InvalidResponse, "No Location field in the response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? "no lines" : c.lines.back());
    TElOAuth2Client engine;
    engine.FlowKind = TElOAuth2Flow::ofAuthorizationCode;
    engine.StateValue = "s-1";
    engine.ReturnURI = kRedirect;
    engine.AppClientId = kClientId;
    TElOAuth2Request request;
    engine.BuildAuthorizationRequest(request);
    // done starts true, so a false afterwards proves HandleResponse returned false instead of
    // leaving it untouched.
    bool done = true;
    const Failure failure = FailureOf([&] { done = engine.HandleResponse(c.lines, {}, request); });
    EXPECT_EQ(failure.Code, c.errorCode);
    // An empty inMessage always matches, because find("") returns 0.
    EXPECT_NE(failure.Message.find(c.inMessage), std::string::npos) << failure.Message;
    EXPECT_EQ(failure.Name, c.errorName);
    if (c.errorCode == 0) {
      EXPECT_FALSE(done);
      EXPECT_EQ(engine.AuthCode, c.code);
      continue;
    }
    // The listener goes on waiting: the right redirect, handed over by name, is still taken.
    ASSERT_FALSE(engine.HandleRedirect({{"code", "good"}, {"state", "s-1"}}, request));
    // No client secret is set on this engine, so the exchange body carries only the client id and
    // the state, besides the code and redirect.
    EXPECT_EQ(request.RequestBody,
              "grant_type=authorization_code&code=good&redirect_uri=http%3A%2F%2F127.0.0.1%3A8099%2F&client_id=app-id&state=s-1");
  }
}

TEST_F(OAuth2ClientTest, TokenRepliesAreCheckedBeforeAnythingIsTaken) {
  struct Case {
    const char* contentType;  // nullptr: no Content-Type header
    const char* body;
    int errorCode;  // 0: accepted
    const char* inMessage;
  };
  const Case cases[] = {
      {"application/json; charset=utf-8", R"({"access_token":"a","token_type":"bearer","id_token":"i"})", 0, ""},
      {"text/javascript", R"({"access_token":"a","token_type":"bearer","state":"s-1"})", 0, ""},
      {"text/html", "<html>busy</html>", OAuth2ErrorCodes::InvalidResponse, "Invalid OAuth response format: text/html"},
      {nullptr, "{}", OAuth2ErrorCodes::InvalidResponse, "No content type specified in the response header"},
      {"application/json", "{\"access_token\":\"secret-in-broken", OAuth2ErrorCodes::InvalidResponse, "not JSON"},
      {"application/json", "[1]", OAuth2ErrorCodes::InvalidResponse, "JSON root entity must be an object"},
      {"application/json", R"({"access_token":"a","token_type":"bearer","state":"forged"})",
       OAuth2ErrorCodes::InvalidResponse, "Invalid state parameter value"},
      {"application/json", R"({"error":"invalid_grant","error_description":"expired"})", OAuth2ErrorCodes::InvalidGrant,
       "Server reports: Invalid Grant\r\nDescription: expired"},
      {"application/json", R"({"error":5})", OAuth2ErrorCodes::InvalidResponse, "Invalid error specified value type"},
      {"application/json", R"({"token_type":"bearer"})", OAuth2ErrorCodes::InvalidResponse,
       "No access token returned by authorization server"},
      {"application/json", R"({"access_token":"a"})", OAuth2ErrorCodes::InvalidResponse,
       "No token type returned by authorization server"},
      {"application/json", R"({"access_token":"a","token_type":"bearer","expires_in":"3600"})",
       OAuth2ErrorCodes::InvalidResponse, "Invalid expires value type"},
      {"application/json", R"({"access_token":"a","token_type":"bearer","refresh_token":7})",
       OAuth2ErrorCodes::InvalidResponse, "Invalid refresh token value type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TElOAuth2Client engine;
    engine.StateValue = "s-1";
    // No reply here carries a refresh token, so the old one must be cleared whether the reply is
    // accepted or refused.
    engine.RenewalToken = "old";
    // Every case, accepted ones included, uses a 400 status line, so acceptance here is decided by
    // the content type and body, not the status.
    std::vector<std::string> lines{"HTTP/1.1 400 Bad Request"};
    if (c.contentType) lines.push_back(std::string("Content-Type: ") + c.contentType);
    TElOAuth2Request request;
    bool done = false;
    const Failure failure = FailureOf([&] { done = engine.HandleResponse(lines, c.body, request); });
    EXPECT_EQ(failure.Code, c.errorCode);
    EXPECT_NE(failure.Message.find(c.inMessage), std::string::npos) << failure.Message;
    // Text from a broken reply, which may hold a token fragment, must not be copied into the error
    // message.
    EXPECT_EQ(failure.Message.find("secret-in-broken"), std::string::npos);
    EXPECT_EQ(done, c.errorCode == 0);
    EXPECT_EQ(engine.Authorized, c.errorCode == 0);
    EXPECT_EQ(engine.BearerToken, c.errorCode == 0 ? "a" : "");
    EXPECT_EQ(engine.RenewalToken, "");
  }
}

TEST_F(OAuth2ClientTest, RefreshKeepsOnlyARefreshTokenTheServerSentAgain) {
  for (const bool rotate : {true, false}) {
    SCOPED_TRACE(rotate ? "new refresh token" : "none");
    server.RotateRefreshTokens(rotate);
    TElOAuth2Client engine = SignInEngine();
    const std::string stored = server.IssueRefreshToken();
    engine.RenewalToken = stored;
    TElOAuth2Request request;
    engine.BuildRefreshRequest(request);
    // The client secret is percent-encoded in the refresh body, so its space, slash and plus
    // survive form decoding.
    EXPECT_EQ(request.RequestBody, "grant_type=refresh_token&refresh_token=" + stored +
                                       "&client_id=app-id&client_secret=app%20secret%2F%2B");
    ASSERT_TRUE(SendOAuth2TokenRequest(engine, pipeline, request)) << server.LastTokenRefusal();
    EXPECT_TRUE(engine.Authorized);
    EXPECT_TRUE(server.IsAccessToken(engine.BearerToken));
    if (rotate) {
      EXPECT_TRUE(server.IsRefreshToken(engine.RenewalToken));
      EXPECT_NE(engine.RenewalToken, stored);
    } else {
      // The reply without a refresh token leaves RenewalToken empty instead of keeping the one
      // sent.
      EXPECT_EQ(engine.RenewalToken, "");  // the caller keeps its stored one
    }
  }

  TElOAuth2Client engine = SignInEngine();
  TElOAuth2Request request;
  // With no refresh token, building the request already fails, before anything is sent.
  EXPECT_EQ(FailureOf([&] { engine.BuildRefreshRequest(request); }).Code, OAuth2ErrorCodes::NoRefreshToken);
}

TEST_F(OAuth2ClientTest, CustomParametersFollowTheFlowsOwnInTheOrderSet) {
  TElOAuth2Client engine = SignInEngine();
  engine.SetExtraParameter("access_type", "online");
  engine.SetExtraParameter("prompt", "consent");
  engine.SetExtraParameter("dropped", "x");
  // Setting a name that already exists replaces its value in its first position, and an empty
  // value removes the name; both show in the URL below.
  engine.SetExtraParameter("access_type", "offline");  // keeps its place
  engine.SetExtraParameter("dropped", "");
  const Failure unnamed = FailureOf([&] { engine.SetExtraParameter("", "v"); });
  EXPECT_EQ(unnamed.Code, OAuth2ErrorCodes::EmptyParameterName);
  EXPECT_EQ(unnamed.Message, "Name of custom parameter must not be empty");

  TElOAuth2Request request;
  engine.BuildAuthorizationRequest(request);
  // The flow's own parameters come first, then the custom ones in the order they were first set:
  // access_type before prompt, and dropped absent.
  EXPECT_EQ(request.RequestURL,
            server.AuthorizeUrl() +
                "?response_type=code&client_id=app-id&redirect_uri=http%3A%2F%2F127.0.0.1%3A8099%2F"
                "&scope=files.read%20offline_access&state=" + engine.StateValue +
                "&code_challenge=" + PkceChallenge(engine.PkceVerifier) +
                "&code_challenge_method=S256&access_type=offline&prompt=consent");

  ASSERT_FALSE(engine.HandleRedirect({{"code", "c 1"}, {"state", engine.StateValue}}, request));
  // The code "c 1" is encoded as c%201, with a space as %20 rather than '+', and the custom
  // parameters follow the verifier here too.
  const std::string body = "grant_type=authorization_code&code=c%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A8099%2F"
                           "&client_id=app-id&client_secret=app%20secret%2F%2B&state=" + engine.StateValue +
                           "&code_verifier=" + engine.PkceVerifier + "&access_type=offline&prompt=consent";
  EXPECT_EQ(request.RequestBody, body);
  // Content-Length must equal the byte length of the exact body built above.
  EXPECT_EQ(request.RequestHeaders,
            (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded;charset=utf-8",
                                      "Content-Length: " + std::to_string(body.size())}));
}

TEST_F(OAuth2ClientTest, TheOtherFlowsBuildAndReadTheirOwnForms) {
  TElOAuth2Client engine;
  engine.TokenEndpoint = "https://login.test/token";
  engine.AppClientId = "id";
  engine.AppClientSecret = "s";
  engine.CacheControlValue = "no-store";
  engine.OwnerUserName = "user@example.org";
  engine.OwnerPassword = "p&w";
  TElOAuth2Request request;
  engine.BuildAuthorizationRequest(request);  // the password flow by default, client in a Basic header
  EXPECT_EQ(request.RequestURL, "https://login.test/token");
  // The '@' and '&' in the credentials are escaped so they cannot split the form.
  EXPECT_EQ(request.RequestBody, "grant_type=password&username=user%40example.org&password=p%26w");
  // Content-Length 62 is 19 for grant_type=password, 28 for &username=user%40example.org and 15
  // for &password=p%26w.
  EXPECT_EQ(request.RequestHeaders, (std::vector<std::string>{
                                        "Content-Type: application/x-www-form-urlencoded;charset=utf-8",
                                        "Cache-Control: no-store", "Authorization: Basic aWQ6cw==",
                                        "Content-Length: 62"}));

  engine.FlowKind = TElOAuth2Flow::ofClientCredentials;
  // With ClientAuthInBody the id and secret move from the Basic header into the form body.
  engine.ClientAuthInBody = true;
  engine.RequestedScope = "read";
  engine.BuildAuthorizationRequest(request);
  EXPECT_EQ(request.RequestBody, "grant_type=client_credentials&client_id=id&client_secret=s&scope=read");
  EXPECT_TRUE(engine.HandleResponse({"HTTP/1.1 200 OK", "Content-Type: application/json"},
                                    R"({"access_token":"cc","token_type":"bearer","scope":"read write"})", request));
  EXPECT_EQ(engine.BearerToken, "cc");
  EXPECT_EQ(engine.RequestedScope, "read write");

  engine.FlowKind = TElOAuth2Flow::ofImplicit;
  engine.AuthEndpoint = "https://login.test/authorize";
  engine.StateValue = "s-1";
  engine.BuildAuthorizationRequest(request);
  EXPECT_EQ(request.RequestURL,
            "https://login.test/authorize?response_type=token&client_id=id&scope=read%20write&state=s-1");
  // In the implicit flow the token comes in the redirect's fragment, and one HandleResponse
  // finishes the sign-in with a lifetime of 60.
  EXPECT_TRUE(engine.HandleResponse(
      {"HTTP/1.1 302 Found", "Location: http://127.0.0.1:8099/#access_token=im&token_type=bearer&expires_in=60&state=s-1"},
      {}, request));
  EXPECT_EQ(engine.BearerToken, "im");
  EXPECT_EQ(engine.LifetimeSeconds, 60);
  EXPECT_TRUE(engine.Authorized);
}

TEST_F(OAuth2ClientTest, ABusyTokenEndpointIsAskedAgainButAFailedOneIsNot) {
  const struct {
    int status;
    const char* contentType;
    const char* body;
    int sends;
    int errorCode;  // 0: signed in after the repeat
  } cases[] = {
      {503, "application/json", R"({"error":"temporarily_unavailable"})", 2, 0},
      {500, "text/html", "<html>oops</html>", 1, OAuth2ErrorCodes::InvalidResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case gets its own endpoint, destroyed at the end of the loop body, while the fixture's
    // client and pipeline are reused.
    test::LocalHttpServer endpoint;
    std::atomic<int> sends{0};
    std::string authorization;
    endpoint.Routes().Post("/token", [&](const httplib::Request& request, httplib::Response& response) {
      authorization = request.get_header_value("Authorization");
      // Only the first send gets the case's failure; any repeat gets a valid token. The sends
      // count therefore shows whether a retry happened.
      if (sends++ == 0) {
        response.status = c.status;
        response.set_content(c.body, c.contentType);
      } else {
        response.set_content(R"({"access_token":"after-wait","token_type":"bearer"})", "application/json");
      }
    });
    endpoint.Start();
    client.UseOAuthBearer = true;
    // A stale bearer is set on the shared client so the test can check it is kept off the token
    // request and restored afterwards.
    client.OAuthBearerValue = "stale-access-token";
    TElOAuth2Client engine = SignInEngine();
    engine.TokenEndpoint = endpoint.Url("/token");
    engine.RenewalToken = "stored";
    TElOAuth2Request request;
    engine.BuildRefreshRequest(request);
    const Failure failure = FailureOf([&] { SendOAuth2TokenRequest(engine, pipeline, request); });
    EXPECT_EQ(failure.Code, c.errorCode);
    // A failure must name the unexpected content type in its message; for the success case the
    // empty string always matches.
    EXPECT_NE(failure.Message.find(c.errorCode ? c.contentType : ""), std::string::npos) << failure.Message;
    EXPECT_EQ(engine.BearerToken, c.errorCode ? "" : "after-wait");
    EXPECT_EQ(sends, c.sends);
    // The client's bearer token never goes to the token endpoint; its bearer use is back afterwards.
    EXPECT_EQ(authorization, "");
    EXPECT_TRUE(client.UseOAuthBearer);
    // The client's connection goes to an endpoint that ends with this case; closing it keeps the
    // next case from using that connection.
    client.Close(true);  // the endpoint ends with this case
  }
}

}  // namespace
}  // namespace vandrel
