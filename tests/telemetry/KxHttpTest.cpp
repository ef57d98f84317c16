/*
 * Tests the HTTP wrapper against local servers. It covers header lists, requests going out as
 * built with error statuses coming back as responses, a response body taken from its destination
 * stream once, and a send queue whose Stop aborts the send in progress and drops the jobs that
 * wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "storage/StormcaskError.h"
#include "telemetry/Collector.h"
#include "telemetry/KxHttp.h"
#include "telemetry/SendQueue.h"

namespace vandrel {
namespace {

// Set replaces an existing header whose name matches after trimming and ignoring case. The first
// spelling and position stay and only the value changes, so two of the four Set calls add entries.
TEST(TkxHttpHeaderTest, NamesMatchTrimmedAndRegardlessOfCaseAndKeepTheirPlace) {
  TkxHttpHeader header;
  header.Set("Content-Type", "text/plain");
  header.Set("Accept", "*/*");
  header.Set("content-type", "application/json");
  header.Set(" ACCEPT ", "text/html");

  ASSERT_EQ(header.Count(), 2u);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& item : header) pairs.emplace_back(item.Name, item.Value);
  const std::vector<std::pair<std::string, std::string>> expected{{"Content-Type", "application/json"},
                                                                  {"Accept", "text/html"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(header.Get("  CONTENT-type"), "application/json");
  // An absent header reads as an empty string.
  EXPECT_EQ(header.Get("Authorization"), "");

  TkxHttpClientRequest request;
  request.Header().Set("authorization", "first");
  // SetAuthorization replaces the header set in lower case rather than adding a second one.
  request.SetAuthorization("second");
  EXPECT_EQ(request.Header().Count(), 1u);
  EXPECT_EQ(request.Authorization(), "second");
}

TEST(TkxHttpClientTest, SendsTheRequestAsItIsAndReturnsErrorStatusesAsAnswers) {
  test::Collector collector;
  // A 404 must come back as a response with that status, not as an exception.
  collector.Answer(404);
  auto client = TkxHttpFactory::GetHttpClient();
  EXPECT_EQ(client->Timeout(), 10000);
  TkxHttpClientRequest request;
  request.SetContentType("application/json");
  request.SetAuthorization("Key abc");
  // The same request, body included, serves all three calls.
  request.SetBody(ToBytes("{\"a\":1}"));

  EXPECT_EQ(client->Post(collector.Url("/p"), request)->StatusCode(), 404);
  EXPECT_EQ(client->Put(collector.Url("/q"), request)->StatusCode(), 404);
  EXPECT_EQ(client->Get(collector.Url("/g"), request)->StatusCode(), 404);
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    SCOPED_TRACE(r.Method);
    EXPECT_EQ(r.Authorization, "Key abc");
    EXPECT_EQ(r.ContentType, "application/json");
    // The GET arrives without the body the request carries.
    EXPECT_EQ(r.Body, r.Method == "GET" ? "" : "{\"a\":1}");
  }
  EXPECT_EQ(requests[0].Method + requests[1].Method + requests[2].Method, "POSTPUTGET");
}

TEST(TkxHttpClientTest, TheResponseReadsItsBodyFromTheStreamOnlyOnce) {
  test::LocalHttpServer server;
  server.Routes().Get("/body", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("first answer", "text/plain");
  });
  server.Start();
  MemoryStream destination;
  auto client = TkxHttpFactory::GetHttpClient();
  client->SetDestinationStream(&destination);

  const auto response = client->Get(server.Url("/body"));
  EXPECT_EQ(response->ContentType(), "text/plain");
  // Moving the destination before the read checks that ContentAsString gives the caller's position
  // back.
  destination.SetPosition(3);
  EXPECT_EQ(response->ContentAsString(), "first answer");
  EXPECT_EQ(destination.Position(), 3);  // the position is given back
  destination.SetPosition(0);
  // Overwriting the stream after the first read shows the body was kept from that read, not read
  // again.
  destination.WriteString("CHANGED");
  EXPECT_EQ(ToString(response->BodyAsBytes()), "first answer");
}

// A send that waits on a collector which never answers is aborted by Stop: the job ends with the
// abort, not with an answer that the test lets through only after Stop has returned.
TEST(SendQueueTest, StopAbortsTheSendInProgressAndDropsTheQueue) {
  std::mutex lock;
  std::condition_variable changed;
  bool arrived = false, released = false;
  test::LocalHttpServer server;
  server.Routes().Post("/hold", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock guard(lock);
    arrived = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return released; });
    res.status = 201;
  });
  server.Start();

  std::string outcome;
  std::atomic<int> laterJobs{0};
  {
    // Capacity 3; Started turns true only with the first Post.
    SendQueue queue(3);
    EXPECT_FALSE(queue.Started());
    ASSERT_TRUE(queue.Post([&](SendControl& control) {
      auto client = TkxHttpFactory::GetHttpClient();
      client->SetTimeout(0);  // no time-out of its own: only Stop can end the wait
      control.Attach(client);
      try {
        outcome = std::to_string(client->Post(server.Url("/hold"), TkxHttpClientRequest())->StatusCode());
      } catch (const EElHTTPSRequestAbortedError&) {
        outcome = "aborted";
      }
    }));
    EXPECT_TRUE(queue.Started());
    {
      std::unique_lock guard(lock);
      // Waiting until the handler holds the request ensures the job is running. The four posts
      // below then meet a queue whose running job takes no slot: three fit and one is dropped.
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived; }));
    }
    for (int i = 0; i < 4; ++i) queue.Post([&](SendControl&) { ++laterJobs; });
    EXPECT_EQ(queue.Dropped(), 1u);  // the fourth found the queue full
    queue.Stop();
    // After Stop, Post refuses new jobs by returning false.
    EXPECT_FALSE(queue.Post([&](SendControl&) { ++laterJobs; }));
  }
  {
    // The release comes only after the queue is gone, so the send could only end through Stop; it
    // also lets the held handler return instead of waiting out its 60 seconds.
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  }
  EXPECT_EQ(outcome, "aborted");
  // None of the three queued jobs ran: Stop dropped them.
  EXPECT_EQ(laterJobs, 0);
}

}  // namespace
}  // namespace vandrel
