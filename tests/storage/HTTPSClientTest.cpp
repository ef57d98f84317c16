// What the HTTPS client puts on the wire and how it reports answers and failures, through the
// scripted transport the service clients' tests use too.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "storage/DateCodec.h"
#include "storage/HTTPSClient.h"
#include "storage/ScriptedTransport.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

// Keeps a raw pointer to the transport after ownership passes to the client, so tests can script
// answers and read recorded requests. wire is declared before client, so it takes transport.get()
// before the private constructor moves the pointer away.
struct ScriptedClient {
  ScriptedTransport* wire;
  TElHTTPSClient client;
  ScriptedClient() : ScriptedClient(std::make_unique<ScriptedTransport>()) {}

 private:
  explicit ScriptedClient(std::unique_ptr<ScriptedTransport> transport)
      : wire(transport.get()), client(std::move(transport)) {}
};

TEST(HTTPSClientRequestTest, HeaderListIsBuiltFromTheParameters) {
  ScriptedClient s;
  auto& p = s.client.RequestParameters();
  p.Date = *ParseHttpDate("Tue, 27 Mar 2007 19:36:42 GMT");
  p.ContentType = "application/xml";
  p.UserAgent = "Vandrel/1.0";
  // The entry that is only blanks is dropped from the header list, while a name with an empty
  // value is kept as written.
  p.CustomHeaders = {"x-amz-date: 20070327T193642Z", "  ", "x-amz-meta-empty:"};
  s.wire->Push(ScriptedResponse::Ok());
  EXPECT_EQ(s.client.Put("https://bucket.s3.amazonaws.com:443/photos/a%20b.jpg?uploads#frag", "<body/>"), 200);

  const auto& request = s.wire->LastRequest();
  EXPECT_EQ(request.Method, "PUT");
  EXPECT_EQ(request.Body, "<body/>");
  // Headers come in a fixed order: Host, Date, Content-Type, Content-Length, User-Agent, then the
  // custom lines. The Host value omits 443 because it is the https default.
  const std::vector<std::string> expected = {
      "Host: bucket.s3.amazonaws.com",  // default port left out
      "Date: Tue, 27 Mar 2007 19:36:42 GMT",
      "Content-Type: application/xml",
      "Content-Length: 7",
      "User-Agent: Vandrel/1.0",
      "x-amz-date: 20070327T193642Z",
      "x-amz-meta-empty:",
  };
  EXPECT_EQ(request.Headers, expected);
}

TEST(HTTPSClientRequestTest, BodyLengthRules) {
  struct Case {
    const char* name;
    const char* method;
    bool withBody;
    std::int64_t declared;  // RequestParameters.ContentLength
    const char* contentLength;  // expected header, or null when absent
    std::string sent;
  };
  // A declared length of -1 means none. GET and DELETE without a body send no Content-Length,
  // while POST without a body sends "0". With a body, the client sends from the stream's current
  // position: the whole rest when nothing is declared, otherwise only the declared count.
  const Case cases[] = {
      {"GET has no length", "GET", false, -1, nullptr, ""},
      {"DELETE has no length", "DELETE", false, -1, nullptr, ""},
      {"POST without body says zero", "POST", false, -1, "0", ""},
      {"PUT sends the rest of the stream", "PUT", true, -1, "7", "3456789"},
      {"declared length sends a window", "PUT", true, 4, "4", "3456"},
      {"declared zero sends nothing", "PUT", true, 0, "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClient s;
    s.client.RequestParameters().ContentLength = c.declared;
    s.wire->Push(ScriptedResponse::Ok());
    MemoryStream body("0123456789");
    // Starting at offset 3 shows that sending begins at the stream's position, not at its start:
    // "3456789" rather than "0123456789".
    body.Seek(3, SeekOrigin::Begin);
    s.client.SendRequest(c.method, "http://127.0.0.1:9000/b/k", c.withBody ? &body : nullptr);
    const auto& request = s.wire->LastRequest();
    EXPECT_EQ(request.HasHeader("Content-Length"), c.contentLength != nullptr);
    if (c.contentLength) {
      EXPECT_EQ(request.Header("Content-Length"), c.contentLength);
    }
    EXPECT_EQ(request.Body, c.sent);
    // The Host header keeps a non-default port such as 9000.
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:9000");
  }

  // A declared length longer than the stream is refused before anything is sent.
  ScriptedClient s;
  s.client.RequestParameters().ContentLength = 20;
  MemoryStream body("short");
  // The stream holds 5 bytes but 20 are declared, so the client throws before any request reaches
  // the transport.
  EXPECT_THROW(s.client.Put("http://127.0.0.1:9000/k", body), EElHTTPSClientError);
  EXPECT_TRUE(s.wire->Requests().empty());
}

TEST(HTTPSClientRequestTest, SettingsReachTheTransport) {
  ScriptedClient s;
  // Each client setting is copied into the transport settings of the request. SocketTimeout is
  // passed through in milliseconds unchanged.
  s.client.SocketTimeout = 300000;
  s.client.OutgoingSpeedLimit = 1024;
  s.client.MaxRedirections = 3;
  s.client.SendBufferSize = 51200;
  s.client.KeepAlivePolicy = TSBHTTPKeepAlivePolicy::kapKeepAlivesDisabled;
  s.wire->Push(ScriptedResponse::Ok());
  s.client.Get("https://example.com/");
  const auto& request = s.wire->LastRequest();
  EXPECT_EQ(request.Settings.SocketTimeoutMs, 300000);
  EXPECT_EQ(request.Settings.OutgoingSpeedLimit, 1024);
  EXPECT_EQ(request.Settings.MaxRedirections, 3);
  EXPECT_EQ(request.Settings.SendBufferSize, 51200);
  EXPECT_FALSE(request.Settings.KeepAlive);
  // Turning keep-alives off also puts "Connection: close" on the request.
  EXPECT_EQ(request.Header("Connection"), "close");
}

// Every client gets both limits without setting them, so no request can hang for ever.
TEST(HTTPSClientRequestTest, ConnectTimeOutAndStallLimitComeFromTheBuildConfiguration) {
  struct Case {
    const char* name;
    const char* stall;    // [Network] StallTimeout, seconds; null = not set
    const char* connect;  // [Network] ConnectTimeout, seconds; null = not set
    long stallMs;
    long connectMs;
  };
  // Configured values are seconds and come out as milliseconds. Unset values fall back to 60 s
  // stall and 20 s connect, and "0" turns the stall limit off.
  const Case cases[] = {
      {"defaults", nullptr, nullptr, 60000, 20000},
      {"configured", "5", "2", 5000, 2000},
      {"zero switches the stall limit off", "0", "7", 0, 7000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides are cleared and the shipped file points at a path that does not exist. Only this
    // row's overrides or the built-in defaults then apply, and the client is created after them so
    // it sees them.
    BuildConfig::ClearOverrides();
    BuildConfig::SetShippedFile("/nonexistent/CloudExplorer.conf");
    if (c.stall) BuildConfig::Override("Network", "StallTimeout", c.stall);
    if (c.connect) BuildConfig::Override("Network", "ConnectTimeout", c.connect);
    ScriptedClient s;
    s.wire->Push(ScriptedResponse::Ok());
    s.client.Get("https://example.com/");
    EXPECT_EQ(s.wire->LastRequest().Settings.SocketTimeoutMs, c.stallMs);
    EXPECT_EQ(s.wire->LastRequest().Settings.ConnectTimeoutMs, c.connectMs);
  }
  // Both resets run after the loop, so later tests see no leftover overrides.
  BuildConfig::ClearOverrides();
  BuildConfig::SetShippedFile({});
}

TEST(HTTPSClientResponseTest, FailuresOfTheConnection) {
  {
    ScriptedClient s;
    ScriptedResponse refused;
    // The transport's connect error comes back as the exception's supplementary code and in its
    // message, under a fixed client error code.
    refused.ConnectError = 10061;
    s.wire->Push(refused);
    try {
      s.client.Get("https://example.com/");
      FAIL() << "no error";
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), 100353);
      EXPECT_EQ(error.SupplementaryCode(), 10061);
      EXPECT_STREQ(error.what(), "Connection failed due to error 10061");
    }
  }
  {
    ScriptedClient s;
    // The 50000-byte body arrives in 10000-byte blocks and the line drops after 20000. The two
    // blocks already delivered stay in OutputStream, a different error code is thrown, and
    // StatusCode still reports the 200 that was received.
    ScriptedResponse dropped = ScriptedResponse::Ok(std::string(50000, 'd'));
    dropped.BlockSize = 10000;
    dropped.DropAfter = 20000;
    s.wire->Push(dropped);
    MemoryStream body;
    s.client.OutputStream = &body;
    try {
      s.client.Get("https://example.com/");
      FAIL() << "no error";
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), 100363);
      EXPECT_STREQ(error.what(), "Connection lost due to error 56");
    }
    EXPECT_EQ(body.Size(), 20000);
    EXPECT_EQ(s.client.StatusCode(), 200);
  }
}

TEST(HTTPSClientResponseTest, AbortEndsAWaitPromptly) {
  ScriptedClient s;
  ScriptedResponse slow = ScriptedResponse::Ok("late");
  slow.Delay = 10s;
  s.wire->Push(slow);
  // Abort is called from a second thread while the transport holds its answer for 10 s. The lambda
  // captures s by reference, so the thread is joined before s goes out of scope.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    s.client.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(s.client.Get("https://example.com/"), EElHTTPSRequestAbortedError);
  stopper.join();
  // The 2 s bound leaves slack above the 100 ms sleep but is far below the 10 s delay, so it only
  // passes if Abort cuts the wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // The next request is not affected by the earlier abort.
  s.wire->Push(ScriptedResponse::Ok("fine"));
  MemoryStream body;
  s.client.OutputStream = &body;
  EXPECT_EQ(s.client.Get("https://example.com/"), 200);
  EXPECT_EQ(body.ToString(), "fine");
}

TEST(HTTPSClientResponseTest, ResponderAnswersByRequest) {
  ScriptedClient s;
  // Instead of a queue, the responder builds each answer from the recorded request.
  s.wire->SetResponder([](const RecordedRequest& request) {
    if (request.Method == "HEAD")
      return ScriptedResponse::WithStatus(200, "OK", "", {"Content-Length: 12345", "ETag: \"abc\""});
    return ScriptedResponse::WithStatus(403, "Forbidden", "<Error><Code>AccessDenied</Code></Error>");
  });
  MemoryStream body;
  s.client.OutputStream = &body;
  EXPECT_EQ(s.client.Head("https://example.com/k"), 200);
  // A HEAD answer reports Content-Length through ContentLength() while writing no body. Header
  // lookup ignores case, so "etag" finds "ETag".
  EXPECT_EQ(s.client.ContentLength(), 12345);
  EXPECT_EQ(s.client.ResponseHeader("etag"), "\"abc\"");
  EXPECT_EQ(body.Size(), 0);
  // A 403 is returned as the status, not thrown, and its error body is written to OutputStream
  // like any other body.
  EXPECT_EQ(s.client.Get("https://example.com/k"), 403);
  EXPECT_EQ(s.client.ReasonPhrase(), "Forbidden");
  EXPECT_EQ(body.ToString(), "<Error><Code>AccessDenied</Code></Error>");
}

}  // namespace
}  // namespace vandrel
