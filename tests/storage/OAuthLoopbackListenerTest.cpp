// The sign-in listener against a test browser and the local authorization server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "storage/HTTPSClient.h"
#include "storage/OAuth2Client.h"
#include "storage/OAuth2TokenCall.h"
#include "storage/OAuthLoopbackListener.h"
#include "store/BuildConfig.h"
#include "support/AuthorizationServer.h"
#include "support/TestBrowser.h"

namespace vandrel {
namespace {

using test::AuthorizationServer;
using test::TestBrowser;
using TOutcome = OAuthRedirect::TOutcome;

// The state every listener in this file is built with. Each redirect's state parameter is compared
// against it, and requests that carry another state or none are expected to get a 400.
constexpr const char* kState = "st-4f1c9a";

std::string At(const OAuthLoopbackListener& listener, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(listener.Port()) + target;
}

// What one request to the listener does: its answer, and whether the wait ended with what.
struct RedirectCase {
  // The instantiation's name generator uses this as the test name suffix, so each one must be
  // unique in the list and made only of letters, digits and underscores.
  const char* name;
  std::string target;
  // The HTTP status the test browser must see for this one request.
  int status;
  TOutcome outcome;  // Waiting: the listener goes on waiting
  // These default to empty, so a case that leaves them out expects the caught code, error and
  // description to be empty.
  std::string code = {};
  std::string error = {};
  std::string description = {};
};

// gtest prints a failing parameter through this overload, so a failure shows the request target
// rather than the raw bytes of the struct.
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.target; }

class RedirectCases : public ::testing::TestWithParam<RedirectCase> {};

// Each case gets a fresh listener and sends one request, then reads Result() instead of Wait().
// The Waiting cases can only finish because Result() returns the current state without blocking.
TEST_P(RedirectCases, TakesItsValuesByName) {
  const RedirectCase& c = GetParam();
  OAuthLoopbackListener listener(kState, 0);
  const auto hop = TestBrowser::Get(At(listener, c.target));
  EXPECT_EQ(hop.Status, c.status);
  const OAuthRedirect caught = listener.Result();
  EXPECT_EQ(caught.Outcome, c.outcome);
  EXPECT_EQ(caught.Code, c.code);
  EXPECT_EQ(caught.Error, c.error);
  EXPECT_EQ(caught.ErrorDescription, c.description);
}

// The matching state parameter, appended to the targets that should pass the state check.
const std::string S = std::string("state=") + kState;

// The code may sit anywhere in the query and is percent-decoded (%2F becomes '/', %2B becomes
// '+'). The state must be present, non-empty, equal and single. A repeated code, a query with
// neither code nor error, or no query at all gets a 400. An error redirect is state-checked too,
// and any path other than "/" gets a 404. Every refused case leaves the outcome Waiting.
INSTANTIATE_TEST_SUITE_P(
    Listener, RedirectCases,
    ::testing::Values(
        RedirectCase{"CodeBeforeOtherParameters", "/?code=abc&scope=x&" + S, 200, TOutcome::Code, "abc"},
        RedirectCase{"CodeNotFirst", "/?" + S + "&scope=x&code=abc", 200, TOutcome::Code, "abc"},
        RedirectCase{"CodeDecoded", "/?code=4%2F0Ab%2Bc-_.~&" + S, 200, TOutcome::Code, "4/0Ab+c-_.~"},
        RedirectCase{"StateMissing", "/?code=abc", 400, TOutcome::Waiting},
        RedirectCase{"StateWrong", "/?code=abc&state=other", 400, TOutcome::Waiting},
        RedirectCase{"StateEmpty", "/?code=abc&state=", 400, TOutcome::Waiting},
        RedirectCase{"StateTwice", "/?code=abc&" + S + "&state=other", 400, TOutcome::Waiting},
        RedirectCase{"CodeTwice", "/?code=abc&code=def&" + S, 400, TOutcome::Waiting},
        RedirectCase{"NoCodeNoError", "/?" + S, 400, TOutcome::Waiting},
        RedirectCase{"NoQuery", "/", 400, TOutcome::Waiting},
        RedirectCase{"ServiceError", "/?error=access_denied&error_description=The%20user%20said%20no&" + S, 200,
                     TOutcome::ServiceError, "", "access_denied", "The user said no"},
        RedirectCase{"ServiceErrorWithWrongState", "/?error=access_denied&state=other", 400, TOutcome::Waiting},
        RedirectCase{"OtherPath", "/favicon.ico?code=abc&" + S, 404, TOutcome::Waiting}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuthLoopbackListener, RefusedAnswerLeavesTheWaitOpenForTheRightOne) {
  std::atomic<int> done{0};
  // The fourth argument is a completion callback. Counting its calls shows when, and how often,
  // the listener considers the wait ended.
  OAuthLoopbackListener listener(kState, 0, "/", [&](const OAuthRedirect&) { ++done; });
  // A forged code with a guessed state must be refused with an HTML page. The callback must not
  // run, so the wait stays open for the genuine redirect.
  const auto refused = TestBrowser::Get(At(listener, "/?code=forged&state=guess"));
  EXPECT_EQ(refused.Status, 400);
  EXPECT_NE(refused.Body.find("<html"), std::string::npos) << "the browser gets a page saying why";
  EXPECT_EQ(done, 0);

  const auto accepted = TestBrowser::Get(At(listener, "/?code=real&" + S));
  EXPECT_EQ(accepted.Status, 200);
  EXPECT_NE(accepted.Body.find("You can now close this browser window."), std::string::npos);
  // The genuine redirect ends the wait. The caught value echoes the expected state, and the
  // callback has run exactly once.
  const OAuthRedirect caught = listener.Wait();
  EXPECT_EQ(caught.Outcome, TOutcome::Code);
  EXPECT_EQ(caught.Code, "real");
  EXPECT_EQ(caught.State, kState);
  EXPECT_EQ(done, 1);
}

// Only the first accepted redirect counts. Later redirects, even well-formed ones or an error
// redirect, are still answered but replace nothing, and the callback does not run again.
TEST(OAuthLoopbackListener, LaterRequestsLeaveTheCaughtCodeAlone) {
  std::atomic<int> done{0};
  OAuthLoopbackListener listener(kState, 0, "/", [&](const OAuthRedirect&) { ++done; });
  // ASSERT stops the test here if the first redirect was refused, since every later check assumes
  // it was caught.
  ASSERT_EQ(TestBrowser::Get(At(listener, "/?code=first&" + S)).Status, 200);
  EXPECT_EQ(TestBrowser::Get(At(listener, "/favicon.ico")).Status, 404);
  EXPECT_EQ(TestBrowser::Get(At(listener, "/?code=second&" + S)).Status, 200);
  EXPECT_EQ(TestBrowser::Get(At(listener, "/?error=access_denied&" + S)).Status, 200);
  const OAuthRedirect caught = listener.Wait();
  EXPECT_EQ(caught.Outcome, TOutcome::Code);
  EXPECT_EQ(caught.Code, "first");
  EXPECT_EQ(done, 1);
}

// RequestLine() rebuilds the HTTP request line with the query exactly as received: %2F and %20
// stay encoded, unlike the decoded Code. That raw form is what FullSignIn hands to the OAuth
// client.
TEST(OAuthLoopbackListener, RequestLineCarriesTheCaughtValuesForTheOAuthClient) {
  OAuthLoopbackListener listener(kState, 0);
  TestBrowser::Get(At(listener, "/?code=4%2F0A%20b&" + S));
  EXPECT_EQ(listener.Wait().RequestLine(), std::string("GET /?code=4%2F0A%20b&state=") + kState + " HTTP/1.1");

  // A second listener is needed because the first has already caught its redirect and would ignore
  // another.
  OAuthLoopbackListener refusedListener(kState, 0);
  TestBrowser::Get(At(refusedListener, "/?error=access_denied&error_description=no%20way&" + S));
  EXPECT_EQ(refusedListener.Wait().RequestLine(),
            std::string("GET /?error=access_denied&error_description=no%20way&state=") + kState + " HTTP/1.1");
}

TEST(OAuthLoopbackListener, CancelBeforeAnyRedirectEndsTheWait) {
  std::atomic<int> done{0};
  // The callback also receives the cancel outcome and checks that it is Cancelled.
  OAuthLoopbackListener listener(kState, 0, "/", [&](const OAuthRedirect& r) {
    EXPECT_EQ(r.Outcome, TOutcome::Cancelled);
    ++done;
  });
  // The other thread may call Cancel before Wait starts or while it is blocked. The test expects
  // Wait to return Cancelled in either order.
  std::thread canceller([&] { listener.Cancel(); });
  const OAuthRedirect ended = listener.Wait();
  canceller.join();
  EXPECT_EQ(ended.Outcome, TOutcome::Cancelled);
  EXPECT_TRUE(ended.Code.empty());
  // A cancelled result has no request line, so there is nothing a caller could pass on to the
  // OAuth client.
  EXPECT_TRUE(ended.RequestLine().empty());

  // A redirect arriving after the cancel takes nothing, and the browser is not told it worked.
  const auto late = TestBrowser::Get(At(listener, "/?code=late&" + S));
  // Only the body is checked, not the status, because the listener may refuse or not answer at
  // all. Either way the browser must not read that it worked.
  EXPECT_EQ(late.Body.find("authorized"), std::string::npos) << late.Body;
  EXPECT_EQ(listener.Result().Outcome, TOutcome::Cancelled);
  EXPECT_TRUE(listener.Result().Code.empty());
  // A repeated Cancel must not fire the callback a second time; the count below stays at 1.
  listener.Cancel();
  EXPECT_EQ(done, 1);
}

// The holder keeps a port open, so a second listener on that same port must throw. The error
// carries the PortUnavailable code, the port number, and a message naming both the port and the
// reason.
TEST(OAuthLoopbackListener, PortTakenIsNamedInTheError) {
  OAuthLoopbackListener holder(kState, 0);
  try {
    OAuthLoopbackListener second(kState, holder.Port());
    // Reached only if the constructor did not throw.
    FAIL() << "a second listener opened a port already in use";
  } catch (const EElOAuthListenerError& e) {
    EXPECT_EQ(e.ErrorCode(), OAuthListenerErrorCodes::PortUnavailable);
    EXPECT_EQ(e.Port(), holder.Port());
    const std::string message = e.what();
    EXPECT_NE(message.find(std::to_string(holder.Port())), std::string::npos) << message;
    EXPECT_NE(message.find("already in use"), std::string::npos) << message;
  }
}

// The listener is destroyed in an inner scope after it has served a request. Afterwards nothing
// may answer on its port, and the port must be bindable again.
TEST(OAuthLoopbackListener, DestroyedListenerFreesItsPort) {
  int port = 0;
  {
    OAuthLoopbackListener listener(kState, 0);
    port = listener.Port();
    // A browser connection still open when the listener goes.
    TestBrowser::Get(At(listener, "/favicon.ico"));
  }
  // A status of 0 is the test browser reporting that no HTTP answer came back.
  EXPECT_EQ(TestBrowser::Get("http://127.0.0.1:" + std::to_string(port) + "/?code=x&" + S).Status, 0)
      << "nothing answers once the listener is gone";
  // Binding the same port again would throw EElOAuthListenerError if the destroyed listener still
  // held its socket.
  OAuthLoopbackListener again(kState, port);
  EXPECT_EQ(again.Port(), port);
}

TEST(OAuthLoopbackListener, PortAndRedirectAddressFollowTheSetting) {
  BuildConfig::SetShippedFile(VANDREL_SOURCE_DIR "/src/app/CloudExplorer.conf");
  EXPECT_EQ(OAuthLoopbackListener::ConfiguredPort(), 8099);
  BuildConfig::Override("OAuth", "RedirectPort", "18099");
  EXPECT_EQ(OAuthLoopbackListener::ConfiguredPort(), 18099);
  // The overrides are global, so this clears them to keep 18099 from reaching later tests.
  BuildConfig::ClearOverrides();
  EXPECT_EQ(OAuthLoopbackListener::RedirectUriFor(8099), "http://localhost:8099");
  EXPECT_EQ(OAuthLoopbackListener::RedirectUriFor(8099, "/signin"), "http://localhost:8099/signin");
}

// The browser goes from the service's consent to the listener, as in a real sign-in.
class ThroughAuthorizationServer : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }

  std::string AuthorizeAddress(const OAuthLoopbackListener& listener) const {
    return server.AuthorizeUrl() + "?response_type=code&client_id=app-id&redirect_uri=" +
           "http%3A%2F%2Flocalhost%3A" + std::to_string(listener.Port()) + "&state=" + kState +
           "&code_challenge=" + test::PkceChallenge("verifier") + "&code_challenge_method=S256";
  }

  // The client id and secret here must match what the FullSignIn engine is given, or the server
  // would refuse it.
  AuthorizationServer server{"app-id", "app-secret"};
};

// Open follows redirects. Hop 0 is the server's 302 to the listener and hop 1 is the listener's
// 200. The Location must be RedirectUri() plus the code and state, showing the server redirected
// to exactly that address.
TEST_F(ThroughAuthorizationServer, ConsentBringsTheCodeToTheListener) {
  OAuthLoopbackListener listener(kState, 0);
  const auto hops = TestBrowser::Open(AuthorizeAddress(listener));
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[0].Status, 302);
  EXPECT_EQ(hops[1].Status, 200);
  const OAuthRedirect caught = listener.Wait();
  ASSERT_EQ(caught.Outcome, TOutcome::Code);
  EXPECT_EQ(hops[0].Location, listener.RedirectUri() + "?code=" + caught.Code + "&state=" + kState);
}

// Even with consent denied, the server still redirects to the listener, this time with an error.
// The listener answers 200 and ends with ServiceError, and WaitFor bounds the wait to five
// seconds.
TEST_F(ThroughAuthorizationServer, RefusedConsentEndsWithTheServiceError) {
  server.DenyConsent();
  OAuthLoopbackListener listener(kState, 0);
  const auto hops = TestBrowser::Open(AuthorizeAddress(listener));
  // On failure this prints the first hop's Location, which shows where the server actually
  // redirected.
  EXPECT_EQ(hops.back().Status, 200) << hops.front().Location;
  const OAuthRedirect ended = listener.WaitFor(std::chrono::seconds(5));
  EXPECT_EQ(ended.Outcome, TOutcome::ServiceError);
  EXPECT_EQ(ended.Error, "access_denied");
  EXPECT_TRUE(ended.Code.empty());
}

// The whole sign-in: the engine's address in the browser, the consent, the redirect to the
// listener, the code handed to the engine as a captured request line, the token request.
class FullSignIn : public ThroughAuthorizationServer {
 protected:
  // Points the engine at the local server's endpoints with the credentials the server was built
  // with, and switches it to the code flow with PKCE.
  void SetUp() override {
    ThroughAuthorizationServer::SetUp();
    engine.AuthEndpoint = server.AuthorizeUrl();
    engine.TokenEndpoint = server.TokenUrl();
    engine.AppClientId = "app-id";
    engine.AppClientSecret = "app-secret";
    engine.UseCodeFlowWithPkce();
  }

  // Runs the browser part; the listener's outcome.
  OAuthRedirect Consent(OAuthLoopbackListener& listener) {
    // ReturnURI must be set before BuildAuthorizationRequest so the address it builds carries this
    // listener's redirect URI.
    engine.ReturnURI = listener.RedirectUri();
    engine.BuildAuthorizationRequest(request);
    // The browser runs on its own thread while this one waits up to ten seconds for the listener.
    // The address is captured by value, and the thread is joined before returning so it never
    // outlives the fixture.
    std::thread browser([address = request.RequestURL] { TestBrowser::Open(address); });
    const OAuthRedirect caught = listener.WaitFor(std::chrono::seconds(10));
    browser.join();
    return caught;
  }

  TElOAuth2Client engine;
  TElOAuth2Request request;
  TElHTTPSClient client;
};

TEST_F(FullSignIn, CodeIsTradedForTokensWithTheVerifier) {
  // The listener is built with the engine's StateValue, so the state the engine put into the
  // authorize address passes the listener's check.
  OAuthLoopbackListener listener(engine.StateValue, 0);
  const OAuthRedirect caught = Consent(listener);
  ASSERT_EQ(caught.Outcome, TOutcome::Code);

  // The captured request line is given to HandleResponse as the only request line. It is expected
  // to return false here, and the token request is then made separately through
  // SendOAuth2TokenRequest.
  ASSERT_FALSE(engine.HandleResponse({caught.RequestLine()}, {}, request));
  RequestPipeline pipeline(client);
  // On failure the message shows why the server last refused a token request.
  ASSERT_TRUE(SendOAuth2TokenRequest(engine, pipeline, request)) << server.LastTokenRefusal();
  EXPECT_TRUE(engine.Authorized);
  EXPECT_TRUE(server.IsAccessToken(engine.BearerToken));
  EXPECT_TRUE(server.IsRefreshToken(engine.RenewalToken));
  // Exactly one token request was made, and its body carries the engine's PKCE verifier.
  ASSERT_EQ(server.TokenRequestBodies().size(), 1u);
  EXPECT_NE(server.TokenRequestBodies()[0].find("code_verifier=" + engine.PkceVerifier), std::string::npos);
}

// The engine turns the error request line into EElOAuth2ServerError, with its numeric code and the
// server's error name and description. No token request is ever made.
TEST_F(FullSignIn, RefusedConsentReachesTheEngineAsTheServerError) {
  server.DenyConsent();
  OAuthLoopbackListener listener(engine.StateValue, 0);
  const OAuthRedirect caught = Consent(listener);
  ASSERT_EQ(caught.Outcome, TOutcome::ServiceError);
  try {
    engine.HandleResponse({caught.RequestLine()}, {}, request);
    FAIL() << "a refused consent was taken";
  } catch (const EElOAuth2ServerError& e) {
    EXPECT_EQ(e.ErrorCode(), 174337);
    EXPECT_EQ(e.ErrorName(), "access_denied");
    EXPECT_EQ(e.ErrorDescription(), "The user denied access");
  }
  EXPECT_TRUE(server.TokenRequestBodies().empty());
}

}  // namespace
}  // namespace vandrel
