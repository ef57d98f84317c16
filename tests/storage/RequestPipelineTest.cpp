// The request pipeline against scripted answers: which failures are repeated, how the body and
// the answer target are rewound, the token refresh, cancellation during a wait, and what reaches
// the caller when no attempt is left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "storage/DateCodec.h"
#include "storage/HTTPSClient.h"
#include "storage/RequestPipeline.h"
#include "storage/ScriptedTransport.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Builds a scripted answer with the given status, a reason phrase of "Status " plus the number,
// and optional raw header lines and body; Status(503) gives code 503, reason "Status 503" and an
// empty body.
ScriptedResponse Status(int status, std::vector<std::string> headers = {}, std::string body = {}) {
  return ScriptedResponse::WithStatus(status, "Status " + std::to_string(status), std::move(body), std::move(headers));
}

// A 200 answer with DropAfter set to 3, so the connection is cut partway through the answer and
// the client sees a lost connection after part of the body; the tests treat it as a failure worth
// repeating.
ScriptedResponse LostMidAnswer(std::string body) {
  auto response = ScriptedResponse::Ok(std::move(body));
  response.DropAfter = 3;
  return response;
}

// A plain request with only the URL filled in; every other field keeps the default PipelineRequest
// gives it.
PipelineRequest ItemRequest() {
  PipelineRequest request;
  request.Url = "https://api.example.net/item";
  return request;
}

// Short waits so the repeats cost next to nothing; attempts as a careful client would allow.
struct ShortRetrySettings {
  // Starts from no overrides and a shipped configuration path that does not exist, then sets four
  // attempts, a 1 ms base delay and a 20 ms cap, so a test's repeats finish within milliseconds.
  ShortRetrySettings() {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile("/nonexistent/CloudExplorer.conf");
    BuildConfig::Override("Network", "RetryAttempts", "4");
    BuildConfig::Override("Network", "RetryBaseDelay", "1");
    BuildConfig::Override("Network", "RetryMaxDelay", "20");
  }
  // Removes the overrides and the shipped path again so the next test starts from the plain
  // configuration.
  ~ShortRetrySettings() {
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile({});
  }
};

// A pipeline on a scripted wire that notes every wait it decides on.
struct ScriptedPipeline {
  // The client takes ownership of the transport; wire keeps a raw pointer to it for pushing
  // answers and reading sent requests, valid only while client lives. The wait hook captures this,
  // so the object must not be copied or moved once built.
  ScriptedPipeline() {
    auto transport = std::make_unique<ScriptedTransport>();
    wire = transport.get();
    client = std::make_unique<TElHTTPSClient>(std::move(transport));
    pipeline = std::make_unique<RequestPipeline>(*client);
    pipeline->OnRetryWait = [this](int, std::chrono::milliseconds wait) { waits.push_back(wait); };
  }

  ScriptedTransport* wire = nullptr;
  std::unique_ptr<TElHTTPSClient> client;
  std::unique_ptr<RequestPipeline> pipeline;
  // Each wait the pipeline chose before a repeat, in order; it stays empty when no attempt was
  // repeated.
  std::vector<std::chrono::milliseconds> waits;
};

class RequestPipelineTest : public ::testing::Test {
 protected:
  // Declared before s, so the overrides are in place before the pipeline is built and are removed
  // only after it is destroyed.
  ShortRetrySettings settings;
  ScriptedPipeline s;
};

// Each failure comes once, followed by a 200. The pipeline must send exactly two requests, pause
// once within the 20 ms cap, and hand back success.
TEST_F(RequestPipelineTest, PassingFailuresAreRepeatedUntilTheAnswerComes) {
  struct Case {
    const char* name;
    ScriptedResponse first;
  };
  const Case cases[] = {
      {"429", Status(429)},
      {"500", Status(500)},
      {"502", Status(502)},
      {"503", Status(503, {}, "<Error><Code>SlowDown</Code></Error>")},
      {"504", Status(504)},
      {"connection lost mid-answer", LostMidAnswer("hello world")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pipeline per case, so answers left on the wire and waits from one case cannot reach
    // the next.
    ScriptedPipeline fresh;  // a clean wire per case
    fresh.wire->Push(c.first);
    fresh.wire->Push(ScriptedResponse::Ok("hello world"));
    MemoryStream output;
    // Five bytes already sit in the output. The pipeline must rewind only to where the stream
    // stood when Send began, so whatever the cut-off first attempt wrote is dropped while "kept:"
    // stays.
    output.WriteString("kept:");  // the answer goes after what the caller already has
    PipelineRequest request = ItemRequest();
    request.Output = &output;

    const PipelineResult result = fresh.pipeline->Send(request);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Attempts, 2);
    EXPECT_EQ(fresh.wire->Requests().size(), 2u);
    // A cut-off answer is not left in front of the full one.
    EXPECT_EQ(output.ToString(), "kept:hello world");
    ASSERT_EQ(fresh.waits.size(), 1u);
    EXPECT_LE(fresh.waits[0], 20ms);
  }
}

// A 403 is final: it comes back as the result's answer after one attempt, not as an exception. A
// refused connection (ConnectError set) is not repeated either, but it surfaces as a thrown
// ConnectionFailed error; neither Send waits.
TEST_F(RequestPipelineTest, FinalFailuresAndRefusedConnectionsAreNotRepeated) {
  s.wire->Push(Status(403, {}, "denied"));
  PipelineRequest request = ItemRequest();
  const PipelineResult refused = s.pipeline->Send(request);
  EXPECT_EQ(refused.Answer.Status, 403);
  EXPECT_EQ(refused.Answer.Body, "denied");
  EXPECT_EQ(refused.Attempts, 1);

  ScriptedResponse unreachable;
  unreachable.ConnectError = 7;
  s.wire->Push(unreachable);
  try {
    s.pipeline->Send(request);
    FAIL() << "no exception";
  } catch (const EElHTTPSConnectionShutdownError& error) {
    EXPECT_EQ(error.ErrorCode(), HttpsErrorCodes::ConnectionFailed);
  }
  // One request per Send, so two in total across both calls.
  EXPECT_EQ(s.wire->Requests().size(), 2u);
  EXPECT_TRUE(s.waits.empty());
}

// Retry-After takes precedence over the computed backoff, whether it is given as seconds or as an
// HTTP date already past. A requested pause beyond the cap ends the repeats instead of being
// shortened.
TEST_F(RequestPipelineTest, RetryAfterIsFollowedAndAPauseBeyondTheCapEndsTheRepeats) {
  // A backoff of at least 50 ms tells the server's zero apart from it.
  BuildConfig::Override("Network", "RetryBaseDelay", "100");
  // With a 100 ms base the first backoff falls between 50 and 100 ms (see the jitter test below),
  // so a recorded 0 can only come from the header. The 200 ms cap is what the 3600-second pause is
  // measured against.
  BuildConfig::Override("Network", "RetryMaxDelay", "200");
  // Built after the overrides, whereas the fixture's pipeline was built before them; it shares
  // s.client and so the same scripted wire.
  RequestPipeline slow(*s.client);
  // Reuses the fixture's hook so this pipeline's waits also land in s.waits.
  slow.OnRetryWait = s.pipeline->OnRetryWait;
  const std::string pastDate = FormatHttpDate(std::chrono::system_clock::now() - 1h);
  s.wire->Push(Status(429, {"Retry-After: 0"}));
  s.wire->Push(Status(503, {"Retry-After: " + pastDate}));
  s.wire->Push(ScriptedResponse::Ok());
  PipelineRequest request = ItemRequest();
  EXPECT_TRUE(slow.Send(request).Succeeded());
  // Both repeats waited zero: "0" seconds directly, and the past date clamped to zero.
  EXPECT_EQ(s.waits, (std::vector<std::chrono::milliseconds>{0ms, 0ms}));

  s.waits.clear();
  // 3600 s is 3,600,000 ms, far over the 200 ms cap, so the 429 is handed back after one attempt
  // with no wait.
  s.wire->Push(Status(429, {"Retry-After: 3600"}));
  const PipelineResult tooLong = slow.Send(request);
  EXPECT_EQ(tooLong.Answer.Status, 429);
  EXPECT_EQ(tooLong.Attempts, 1);
  EXPECT_TRUE(s.waits.empty());
}

// Seconds become milliseconds (120 gives 120000), with surrounding spaces ignored. A date becomes
// its distance from now: 19:37:12 minus 19:36:42 gives 30000 ms, and a date in the past gives 0.
// Empty, non-numeric and negative values give no wait at all (nullopt).
TEST(RetryAfterTest, SecondsAndDatesBecomeWaits) {
  const TimePoint now = *ParseHttpDate("Tue, 27 Mar 2007 19:36:42 GMT");
  EXPECT_EQ(ParseRetryAfter("120", now), std::chrono::milliseconds(120000));
  EXPECT_EQ(ParseRetryAfter(" 0 ", now), std::chrono::milliseconds(0));
  EXPECT_EQ(ParseRetryAfter("Tue, 27 Mar 2007 19:37:12 GMT", now), std::chrono::milliseconds(30000));
  EXPECT_EQ(ParseRetryAfter("Tue, 27 Mar 2007 19:00:00 GMT", now), std::chrono::milliseconds(0));
  EXPECT_EQ(ParseRetryAfter("", now), std::nullopt);
  EXPECT_EQ(ParseRetryAfter("soon", now), std::nullopt);
  EXPECT_EQ(ParseRetryAfter("-5", now), std::nullopt);
}

// The nominal delay is BaseDelay doubled for each repeat after the first and capped at MaxDelay.
// Repeat 3 gives 4000 ms and repeat 5 gives 16000; repeat 6 would give 32000 and is cut to 30000,
// and repeat 40 must still give the cap rather than an overflowed value. Jitter keeps each wait
// between half the nominal delay and the full delay, and the seed fixes the 20 draws per repeat.
TEST(RetryPolicyTest, BackoffDoublesWithJitterUpToTheCap) {
  RetryPolicy policy;
  policy.BaseDelay = 1000ms;
  policy.MaxDelay = 30000ms;
  std::mt19937 random(42);
  const std::pair<int, std::chrono::milliseconds> full[] = {{1, 1000ms}, {2, 2000ms}, {3, 4000ms},
                                                            {5, 16000ms}, {6, 30000ms}, {40, 30000ms}};
  for (const auto& [repeat, delay] : full) {
    for (int i = 0; i < 20; ++i) {
      const auto wait = policy.Backoff(repeat, random);
      EXPECT_GE(wait, delay / 2) << repeat;
      EXPECT_LE(wait, delay) << repeat;
    }
  }
}

// The body stream holds 6 header bytes and 4000 content bytes, with its position at 6. The first
// attempt is cut after 1500 body bytes. The repeat must rewind to 6, not to 0 or 1500, and send
// all 4000 bytes with a matching Content-Length.
TEST_F(RequestPipelineTest, ABodyLostMidWayIsRewoundAndSentWhole) {
  std::string content;
  for (int i = 0; i < 4000; ++i) content += char('a' + i % 26);
  MemoryStream body("HEADER" + content);
  body.SetPosition(6);  // the part to send starts where the caller left the stream
  ScriptedResponse dropped;
  dropped.DropRequestAfter = 1500;
  s.wire->Push(dropped);
  s.wire->Push(ScriptedResponse::Ok());
  PipelineRequest request;
  request.Method = "PUT";
  request.Url = "https://bucket.example.net/key";
  request.Body = &body;

  EXPECT_TRUE(s.pipeline->Send(request).Succeeded());
  ASSERT_EQ(s.wire->Requests().size(), 2u);
  EXPECT_EQ(s.wire->Requests()[0].Body.size(), 1500u);
  EXPECT_EQ(s.wire->Requests()[1].Body, content);
  EXPECT_EQ(s.wire->Requests()[1].Header("Content-Length"), std::to_string(content.size()));
}

// A body that cannot be rewound is never resent, even on a PUT, and a POST is resent only when the
// classifier sets SafeToRepeat. Where a case is not repeated, a 503 comes back as a failed result
// and a dropped request is thrown as ConnectionLost.
TEST_F(RequestPipelineTest, WhatMustNotBeSentTwiceIsSentOnce) {
  struct Case {
    const char* name;
    bool rewindable;
    bool idempotent;
    bool serviceSaysSafe;
    ScriptedResponse failure;
    int expectedRequests;
  };
  ScriptedResponse dropped;
  // The request is cut after two body bytes have been sent.
  dropped.DropRequestAfter = 2;
  const Case cases[] = {
      {"body read once, dropped", false, true, false, dropped, 1},
      {"body read once, 503", false, true, false, Status(503), 1},
      {"POST, 503", true, false, false, Status(503), 1},
      {"POST, dropped", true, false, false, dropped, 1},
      {"POST, 503 the service calls safe", true, false, true, Status(503), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPipeline fresh;
    // Keeps the default verdict and sets only SafeToRepeat, taken from the case.
    fresh.pipeline->Classify = [&](const PipelineAnswer& answer) {
      FailureVerdict verdict = DefaultVerdict(answer);
      verdict.SafeToRepeat = c.serviceSaysSafe;
      return verdict;
    };
    fresh.wire->Push(c.failure);
    fresh.wire->Push(ScriptedResponse::Ok());
    MemoryStream body("payload");
    PipelineRequest request;
    request.Method = c.idempotent ? "PUT" : "POST";
    request.Url = "https://api.example.net/item";
    request.Body = &body;
    request.Rewindable = c.rewindable;
    request.Idempotent = c.idempotent;
    // A dropped request throws while a 503 returns a result; either way, the count of sent
    // requests below is the real check.
    try {
      const PipelineResult result = fresh.pipeline->Send(request);
      EXPECT_EQ(result.Succeeded(), c.expectedRequests == 2);
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), HttpsErrorCodes::ConnectionLost);
    }
    EXPECT_EQ(fresh.wire->Requests().size(), std::size_t(c.expectedRequests));
  }
}

// The 401 triggers one refresh, and the 503 that follows is repeated with the refreshed token and
// no second refresh. Sign runs before every attempt and each time sees both the request's own
// header and the owner's hook header, so a repeat never reuses an old signature.
TEST_F(RequestPipelineTest, AnExpiredTokenIsRefreshedOnceAndEveryAttemptIsSignedAfresh) {
  std::string token = "old";
  int refreshes = 0;
  std::vector<std::string> seenBySigner;
  // The owner's own hook runs first; the signature must cover what it adds.
  s.client->OnPreparedHeaders = [](TElHTTPSClient&, TElHTTPPreparedRequest& prepared) {
    prepared.Headers.push_back("x-owner: 1");
  };
  // Records the header lines joined with "|" as they stand before Authorization is added, then
  // signs with whatever token is current.
  s.pipeline->Sign = [&](TElHTTPPreparedRequest& prepared) {
    std::string lines;
    for (const auto& line : prepared.Headers) lines += line + "|";
    seenBySigner.push_back(lines);
    prepared.Headers.push_back("Authorization: Bearer " + token);
  };
  s.pipeline->Classify = [](const PipelineAnswer& answer) {
    FailureVerdict verdict = DefaultVerdict(answer);
    // Only a 401 asks for a credential refresh; other statuses keep the default action.
    if (answer.Status == 401) verdict.Action = FailureAction::RefreshCredentials;
    return verdict;
  };
  // Each refresh bumps the counter and sets the token to "new" plus that count, so the first
  // refresh gives "new1".
  s.pipeline->RefreshCredentials = [&] {
    ++refreshes;
    token = "new" + std::to_string(refreshes);
  };
  s.wire->Push(Status(401));
  s.wire->Push(Status(503));
  s.wire->Push(ScriptedResponse::Ok("done"));
  PipelineRequest request;
  request.Url = "https://api.example.net/me";
  request.Headers = {"x-request: 7"};

  const PipelineResult result = s.pipeline->Send(request);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.Answer.Body, "done");
  EXPECT_EQ(refreshes, 1);
  const auto& sent = s.wire->Requests();
  ASSERT_EQ(sent.size(), 3u);
  // Attempt one used the old token; attempts two and three used the refreshed one.
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer old");
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer new1");
  EXPECT_EQ(sent[2].Header("Authorization"), "Bearer new1");
  ASSERT_EQ(seenBySigner.size(), 3u);
  for (const auto& lines : seenBySigner) {
    EXPECT_NE(lines.find("x-request: 7|"), std::string::npos) << lines;
    EXPECT_NE(lines.find("x-owner: 1|"), std::string::npos) << lines;
  }
  // The owner's hooks are its own again.
  ASSERT_TRUE(s.client->OnPreparedHeaders);
  // After Send the client's own hook is back in place and OutputStream is cleared, so nothing the
  // pipeline set during the call stays on the shared client.
  EXPECT_EQ(s.client->OutputStream, nullptr);

  // A second 401 after the refresh is the caller's.
  s.wire->Push(Status(401));
  // The second 401 comes after a fresh refresh (count 2) and is not refreshed again: it is
  // returned with its body. PendingResponses of 0 shows both scripted answers were used, meaning
  // exactly two attempts.
  s.wire->Push(Status(401, {}, "still no"));
  const PipelineResult refused = s.pipeline->Send(request);
  EXPECT_EQ(refused.Answer.Status, 401);
  EXPECT_EQ(refused.Answer.Body, "still no");
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(s.wire->PendingResponses(), 0u);
}

// The refresh sends its own request through a second pipeline on the same client while the outer
// Send is still running. That request must carry no Authorization from the outer pipeline yet
// still get the owner's header, and the outer repeat must then use the new token.
TEST_F(RequestPipelineTest, TheRefreshsOwnRequestIsNotSignedWithTheRefusedCredentials) {
  s.client->OnPreparedHeaders = [](TElHTTPSClient&, TElHTTPPreparedRequest& prepared) {
    prepared.Headers.push_back("x-owner: 1");
  };
  std::string token = "old";
  // BearerSigner calls the getter at each signing, so the repeat picks up the token changed inside
  // the refresh.
  s.pipeline->Sign = RequestPipeline::BearerSigner([&] { return token; });
  s.pipeline->Classify = [](const PipelineAnswer& answer) {
    FailureVerdict verdict = DefaultVerdict(answer);
    if (answer.Status == 401) verdict.Action = FailureAction::RefreshCredentials;
    return verdict;
  };
  // The token request goes to another host on the same client, as an OAuth refresh does.
  s.pipeline->RefreshCredentials = [&] {
    RequestPipeline tokens(*s.client);
    PipelineRequest post;
    post.Method = "POST";
    post.Url = "https://login.example.net/token";
    ASSERT_TRUE(tokens.Send(post).Succeeded());
    token = "new";
  };
  // Answers are taken in order: the 401 goes to the outer request, the "token" body to the
  // refresh's POST, and "done" to the outer repeat.
  s.wire->Push(Status(401));
  s.wire->Push(ScriptedResponse::Ok("token"));
  s.wire->Push(ScriptedResponse::Ok("done"));
  EXPECT_TRUE(s.pipeline->Send(ItemRequest()).Succeeded());

  const auto& sent = s.wire->Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].Header("Authorization"), "");
  EXPECT_EQ(sent[1].Header("x-owner"), "1");  // the owner's own hook still runs
  EXPECT_EQ(sent[2].Header("Authorization"), "Bearer new");
}

// A base and cap of 600000 ms make the first wait ten minutes. The test runs twice, cancelling
// once through the pipeline's CancelFlag and once through the client's Abort. Either must end the
// wait with the interruption error and leave the scripted 200 unsent.
TEST_F(RequestPipelineTest, ACancelDuringTheWaitEndsItAtOnceWithTheInterruptionError) {
  // A wait of ten minutes: only the cancel can end the test in time.
  BuildConfig::Override("Network", "RetryBaseDelay", "600000");
  BuildConfig::Override("Network", "RetryMaxDelay", "600000");
  for (const bool byFlag : {false, true}) {
    SCOPED_TRACE(byFlag ? "cancel flag" : "the client's Abort");
    ScriptedPipeline fresh;
    RequestPipeline slow(*fresh.client);
    std::atomic<bool> cancel{false};
    slow.CancelFlag = &cancel;
    std::promise<void> waiting;
    // Fires when the pipeline starts its wait and releases the canceller, so the cancel lands
    // during the wait rather than before the first attempt.
    slow.OnRetryWait = [&](int, std::chrono::milliseconds) { waiting.set_value(); };
    std::thread canceller([&, future = waiting.get_future()]() mutable {
      future.wait();
      if (byFlag)
        cancel = true;
      else
        fresh.client->Abort();
    });
    fresh.wire->Push(Status(503));
    fresh.wire->Push(ScriptedResponse::Ok());
    PipelineRequest request = ItemRequest();
    try {
      slow.Send(request);
      ADD_FAILURE() << "no exception";
    } catch (const EElDataStorageError& error) {
      EXPECT_EQ(error.ErrorCode(), 129042);
      EXPECT_STREQ(error.what(), DataStorageMessages::Interrupted);
    }
    // Joined before this iteration's locals, which the thread uses, go out of scope.
    canceller.join();
    EXPECT_EQ(fresh.wire->Requests().size(), 1u);
  }
}

// With four attempts allowed, four 503s use them all: there are three waits, and the result
// carries the last answer and its error. Classify copies each body into Error.Code, so "last"
// proves the final verdict is the one reported.
TEST_F(RequestPipelineTest, WhenTheAttemptsRunOutTheLastFailureReachesTheCaller) {
  s.pipeline->Classify = [](const PipelineAnswer& answer) {
    FailureVerdict verdict = DefaultVerdict(answer);
    verdict.Error.Code = answer.Body;
    return verdict;
  };
  for (const char* code : {"first", "second", "third", "last"}) s.wire->Push(Status(503, {}, code));
  PipelineRequest request = ItemRequest();
  const PipelineResult result = s.pipeline->Send(request);
  EXPECT_EQ(result.Answer.Status, 503);
  EXPECT_EQ(result.Error.Code, "last");
  EXPECT_EQ(result.Attempts, 4);
  EXPECT_EQ(s.waits.size(), 3u);

  // Four answers lost midway exhaust the attempts too, but this failure reaches the caller as a
  // thrown ConnectionLost. The wire then holds 8 requests, four from each Send.
  for (int i = 0; i < 4; ++i) s.wire->Push(LostMidAnswer("cut off"));
  EXPECT_THROW(
      {
        try {
          s.pipeline->Send(request);
        } catch (const EElHTTPSConnectionShutdownError& error) {
          EXPECT_EQ(error.ErrorCode(), HttpsErrorCodes::ConnectionLost);
          throw;
        }
      },
      EElHTTPSConnectionShutdownError);
  EXPECT_EQ(s.wire->Requests().size(), 8u);
}

}  // namespace
}  // namespace vandrel
