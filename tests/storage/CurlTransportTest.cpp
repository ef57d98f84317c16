// The HTTPS client over libcurl against local servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "storage/Digest.h"
#include "storage/HTTPSClient.h"
#include "storage/LocalHttpServer.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"
#include "support/TempDir.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpServer;

// Builds bytes spanning the whole byte range, zero and high bytes included, so any byte changed in
// transit changes the digests compared below.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return text;
}

// Runs `body` and returns how long it took.
template <typename F>
std::chrono::milliseconds Timed(F&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Each test starts with the Network CAFile override set as below and ends with every override
// cleared, so a CAFile or time-out set by one test does not reach the next.
class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildConfig::Override("Network", "CAFile", ""); }
  void TearDown() override { BuildConfig::ClearOverrides(); }
};

// A 203 status with a custom header shows several things: the client returns the status itself,
// finds headers whatever their case, and trims their values. It also supplies the standard reason
// phrase and writes the body to OutputStream.
TEST_F(CurlTransportTest, AnswerStatusReasonHeadersAndBodyReachTheCaller) {
  LocalHttpServer server;
  server.Routes().Get("/object", [](const httplib::Request&, httplib::Response& res) {
    res.status = 203;
    res.set_header("X-Amz-Meta-Colour", "  blue ");
    res.set_content("payload bytes", "text/plain");
  });
  server.Routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<Error/>", "application/xml");
  });
  server.Start();

  TElHTTPSClient client;
  MemoryStream body;
  client.OutputStream = &body;
  EXPECT_EQ(client.Get(server.Url("/object")), 203);
  EXPECT_EQ(client.ReasonPhrase(), "Non-Authoritative Information");
  EXPECT_EQ(client.ResponseHeader("x-amz-meta-colour"), "blue");
  EXPECT_EQ(client.ResponseHeader("Content-Type"), "text/plain");
  EXPECT_EQ(client.ContentLength(), 13);
  EXPECT_FALSE(client.HasResponseHeader("X-Missing"));
  EXPECT_EQ(body.ToString(), "payload bytes");

  // Error statuses are answers, and the headers of the previous answer are gone.
  body.Clear();
  EXPECT_EQ(client.Get(server.Url("/missing")), 404);
  EXPECT_EQ(client.ReasonPhrase(), "Not Found");
  EXPECT_FALSE(client.HasResponseHeader("X-Amz-Meta-Colour"));
  EXPECT_EQ(body.ToString(), "<Error/>");

  // HEAD reports the length without a body.
  body.Clear();
  EXPECT_EQ(client.Head(server.Url("/object")), 203);
  EXPECT_EQ(client.ContentLength(), 13);
  EXPECT_EQ(body.Size(), 0);
}

// 3 MiB plus 17 bytes read from a file at offset 17: Content-Length must count only the bytes
// after the stream's position, and the SHA-256 of what arrived must match that tail.
TEST_F(CurlTransportTest, StreamedPutFromFileArrivesWhole) {
  const std::string content = Pattern(3 * 1024 * 1024 + 17);
  test::TempDir folder;
  {
    // The scope closes the writing stream before the file is opened again for reading.
    FileStream file(folder / "source.bin", FileStream::Mode::Create);
    file.WriteString(content);
  }
  std::string received, contentLength, method;
  LocalHttpServer server;
  server.Routes().Put("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    contentLength = req.get_header_value("Content-Length");
    method = req.method;
    res.status = 200;
  });
  server.Start();

  TElHTTPSClient client;
  FileStream source(folder / "source.bin", FileStream::Mode::OpenRead);
  source.Seek(17, SeekOrigin::Begin);  // sent from the stream's position
  EXPECT_EQ(client.Put(server.Url("/upload"), source), 200);
  EXPECT_EQ(method, "PUT");
  EXPECT_EQ(contentLength, std::to_string(content.size() - 17));
  EXPECT_EQ(Sha256Hex(received), Sha256Hex(content.substr(17)));
}

// An arbitrary method sends ContentLength bytes from the stream's position and joins the range
// fields into one header. Start 100, inclusive end 299 and full size 1000 give "bytes
// 100-299/1000" over 200 bytes.
TEST_F(CurlTransportTest, CustomMethodWithContentRangeSendsTheWindow) {
  std::string received, range, contentLength;
  LocalHttpServer server;
  server.Routes().Patch("/session", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body;
    range = req.get_header_value("Content-Range");
    contentLength = req.get_header_value("Content-Length");
    res.status = 202;
  });
  server.Start();

  TElHTTPSClient client;
  MemoryStream source(Pattern(1000));
  source.Seek(100, SeekOrigin::Begin);
  client.RequestParameters().ContentLength = 200;
  client.RequestParameters().ContentRangeStart = 100;
  client.RequestParameters().ContentRangeEnd = 299;
  client.RequestParameters().ContentRangeFullSize = 1000;
  EXPECT_EQ(client.SendRequest("PATCH", server.Url("/session"), &source), 202);
  EXPECT_EQ(range, "bytes 100-299/1000");
  EXPECT_EQ(contentLength, "200");
  EXPECT_EQ(received, Pattern(1000).substr(100, 200));
}

// An explicit Authorization value comes first, then the bearer token when UseOAuthBearer is set,
// then Basic from Username and Password. With none of them the header is not sent, which the
// server reads as an empty value.
TEST_F(CurlTransportTest, AuthorizationHeaderFollowsTheRules) {
  std::string seen;
  std::string extra;
  LocalHttpServer server;
  server.Routes().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization");
    extra = req.get_header_value("X-Signed");
    res.status = 200;
  });
  server.Start();

  struct Case {
    const char* name;
    std::string explicitValue;
    bool bearer;
    std::string user;
    std::string expected;
  };
  const Case cases[] = {
      {"explicit wins over bearer and basic", "AWS key:sig", true, "user", "AWS key:sig"},
      {"bearer wins over basic", "", true, "user", "Bearer token-1"},
      {"basic from user and password", "", false, "user", "Basic dXNlcjpwYXNz"},
      {"nothing", "", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case, so no setting carries from one case to the next.
    TElHTTPSClient client;
    client.UseOAuthBearer = c.bearer;
    client.OAuthBearerValue = "token-1";
    client.RequestParameters().Authorization = c.explicitValue;
    client.RequestParameters().Username = c.user;
    client.RequestParameters().Password = "pass";
    ASSERT_EQ(client.Get(server.Url("/")), 200);
    EXPECT_EQ(seen, c.expected);
  }

  // A signer hooked on the prepared headers sees the final list and its header is sent.
  TElHTTPSClient client;
  std::string hostSeen, uriSeen;
  // The hook runs on the finished header list. Host comes first, RequestUri keeps the query
  // string, and the headers it pushes are the ones the server receives.
  client.OnPreparedHeaders = [&](TElHTTPSClient&, TElHTTPPreparedRequest& request) {
    hostSeen = request.Headers.front();
    uriSeen = request.RequestUri;
    request.Headers.push_back("X-Signed: yes");
    request.Headers.push_back("Authorization: AWS4-HMAC-SHA256 Credential=x");
  };
  ASSERT_EQ(client.Get(server.Url("/?list-type=2")), 200);
  EXPECT_EQ(hostSeen, "Host: 127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(uriSeen, "/?list-type=2");
  EXPECT_EQ(extra, "yes");
  EXPECT_EQ(seen, "AWS4-HMAC-SHA256 Credential=x");
}

// Credentials of either kind, an explicit header or Basic from a username and password, are not
// sent after a redirect to a different host. They are sent after a redirect on the same host.
TEST_F(CurlTransportTest, NoAuthorizationFollowsARedirectToAnotherHost) {
  std::string otherHostAuthorization = "unset", otherHostHeader, sameHostAuthorization = "unset";
  LocalHttpServer other;
  other.Routes().Get("/target", [&](const httplib::Request& req, httplib::Response& res) {
    otherHostAuthorization = req.get_header_value("Authorization");
    otherHostHeader = req.get_header_value("Host");
    res.set_content("moved here", "text/plain");
  });
  other.Start();
  LocalHttpServer origin;
  origin.Routes().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    // A *.localhost name: another host, pinned to 127.0.0.1 by the client.
    res.set_redirect("http://bucket.s3.localhost:" + std::to_string(other.Port()) + "/target", 307);
  });
  origin.Routes().Get("/near", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/here", 302);
  });
  origin.Routes().Get("/here", [&](const httplib::Request& req, httplib::Response& res) {
    sameHostAuthorization = req.get_header_value("Authorization");
    res.status = 200;
  });
  origin.Start();

  // Both credential kinds run against the same two servers; the handlers overwrite the captured
  // values on each pass.
  for (const bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "basic credentials" : "explicit header");
    TElHTTPSClient client;
    client.MaxRedirections = 3;
    if (basic) {
      client.RequestParameters().Username = "user";
      client.RequestParameters().Password = "secret";
    } else {
      client.RequestParameters().Authorization = "Bearer secret";
    }
    MemoryStream body;
    client.OutputStream = &body;
    EXPECT_EQ(client.Get(origin.Url("/away")), 200);
    EXPECT_EQ(body.ToString(), "moved here");
    // The other host saw no Authorization header at all.
    EXPECT_EQ(otherHostAuthorization, "");
    EXPECT_EQ(otherHostHeader, "bucket.s3.localhost:" + std::to_string(other.Port()));

    // A relative redirect stays on the origin, so the credentials go along.
    EXPECT_EQ(client.Get(origin.Url("/near")), 200);
    EXPECT_NE(sameHostAuthorization, "");
  }

  // Without redirections allowed, the 3xx itself is the answer.
  TElHTTPSClient client;
  // This client leaves MaxRedirections as it is, and the 307 comes back as the answer with its
  // Location intact.
  EXPECT_EQ(client.Get(origin.Url("/away")), 307);
  EXPECT_NE(client.ResponseHeader("Location").find("bucket.s3.localhost"), std::string::npos);
}

// Starting and then destroying a server leaves a port where nothing listens, so the connect is
// refused at once instead of timing out.
TEST_F(CurlTransportTest, ConnectionRefusedIsAConnectionFailure) {
  int port = 0;
  {
    LocalHttpServer closed;
    closed.Start();
    port = closed.Port();
  }  // nothing listens there any more
  TElHTTPSClient client;
  try {
    client.Get("http://127.0.0.1:" + std::to_string(port) + "/");
    FAIL() << "no error";
  } catch (const EElHTTPSConnectionShutdownError& error) {
    EXPECT_EQ(error.ErrorCode(), 100353);
    EXPECT_EQ(error.what(), "Connection failed due to error 7: could not connect to 127.0.0.1:" + std::to_string(port) +
                                " (connection refused)");
  }
}

// The server promises 1 MiB but stops after four 16 KiB blocks. The client reports a connection
// loss, with a different code from a failed connect, and the 65536 bytes already received stay in
// OutputStream.
TEST_F(CurlTransportTest, ConnectionDroppedMidBodyIsAConnectionLossAndKeepsTheBytes) {
  LocalHttpServer server;
  server.Routes().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // 65536 is the offset after four 16384-byte blocks.
                               if (offset >= 65536) return false;  // the server gives up mid-body
                               const std::string block(16384, 'x');
                               return sink.write(block.data(), block.size());
                             });
  });
  server.Start();

  TElHTTPSClient client;
  MemoryStream body;
  client.OutputStream = &body;
  try {
    client.Get(server.Url("/big"));
    FAIL() << "no error";
  } catch (const EElHTTPSConnectionShutdownError& error) {
    EXPECT_EQ(error.ErrorCode(), 100363);
    EXPECT_EQ(std::string(error.what()).rfind("Connection lost due to error ", 0), 0u) << error.what();
  }
  EXPECT_EQ(body.Size(), 65536);
}

// A server that stalls until the client goes away (at most ten seconds): /stall after one block
// of the body, /silent before any answer.
struct StallingServer {
  // Set by the destructor so the handlers stop sleeping and the server can shut down.
  std::atomic<bool> stop{false};
  LocalHttpServer server;
  StallingServer() {
    server.Routes().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("first block", 11);
        // Waits up to 200 × 50 ms = 10 s, leaving early when stopped or once the client has gone.
        for (int i = 0; i < 200 && !stop && sink.is_writable(); ++i) std::this_thread::sleep_for(50ms);
        return false;
      });
    });
    server.Routes().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      // Sleeps before setting any answer, so the client gets no status line for up to ten seconds.
      for (int i = 0; i < 200 && !stop; ++i) std::this_thread::sleep_for(50ms);
      res.status = 200;
    });
    server.Start();
  }
  ~StallingServer() { stop = true; }
};

// With StallTimeout 1, a stall mid-body and a silence before any answer both end as a connection
// loss. The text names the host and the one-second limit, and whatever body arrived is kept.
TEST_F(CurlTransportTest, AStallEndsInATimeOutErrorAtTheConfiguredLimit) {
  BuildConfig::Override("Network", "StallTimeout", "1");
  StallingServer stalling;
  const std::string host = "127.0.0.1:" + std::to_string(stalling.server.Port());
  struct Case {
    const char* path;
    const char* received;
  };
  for (const Case& c : {Case{"/stall", "first block"}, Case{"/silent", ""}}) {
    SCOPED_TRACE(c.path);
    TElHTTPSClient client;
    MemoryStream body;
    client.OutputStream = &body;
    // The server holds out for ten seconds: an error well before that is the stall limit's.
    const auto elapsed = Timed([&] {
      try {
        client.Get(stalling.server.Url(c.path));
        ADD_FAILURE() << "no error";
      } catch (const EElHTTPSConnectionShutdownError& error) {
        EXPECT_EQ(error.ErrorCode(), 100363);
        EXPECT_EQ(error.what(), "Connection lost due to error 28: no data from " + host + " for 1 s (time-out)");
      }
    });
    // Far below the server's ten-second hold, with room left for a slow machine.
    EXPECT_LT(elapsed, 8s);
    EXPECT_EQ(body.ToString(), c.received);
  }
}

// A raw socket listening on 127.0.0.1 and a free port; returns the socket, sets `address`.
int ListenOnLoopback(int backlog, sockaddr_in& address) {
  // A zeroed port lets the kernel pick a free one; getsockname then writes the chosen port back
  // into address.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, backlog) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen on a loopback port");
  return listener;
}

// A listening socket whose accept queue is full: the kernel drops further connection attempts,
// as a host that never answers does.
struct UnansweredPort {
  int listener = -1;
  std::vector<int> queued;
  int port = 0;
  UnansweredPort() {
    sockaddr_in address{};
    // Backlog 0 keeps the accept queue as short as the kernel allows, and nothing ever accepts
    // from it.
    listener = ListenOnLoopback(0, address);
    port = ntohs(address.sin_port);
    // Three non-blocking connects fill that queue; their results are not checked.
    for (int i = 0; i < 3; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
      queued.push_back(s);
    }
    // Gives the kernel time to queue the attempts before the client connects.
    std::this_thread::sleep_for(100ms);
  }
  ~UnansweredPort() {
    for (int s : queued) ::close(s);
    ::close(listener);
  }
};

// With ConnectTimeout 1, a connect that gets no answer fails with the same code as a refused
// connect. Its text names the one-second limit.
TEST_F(CurlTransportTest, AHostThatNeverAnswersFailsAtTheConnectTimeOut) {
  BuildConfig::Override("Network", "ConnectTimeout", "1");
  UnansweredPort unanswered;
  TElHTTPSClient client;
  const auto elapsed = Timed([&] {
    try {
      client.Get("http://127.0.0.1:" + std::to_string(unanswered.port) + "/");
      ADD_FAILURE() << "no error";
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), 100353);
      EXPECT_EQ(error.what(), "Connection failed due to error 28: could not connect to 127.0.0.1:" +
                                  std::to_string(unanswered.port) + " (no answer within 1 s, time-out)");
    }
  });
  EXPECT_LT(elapsed, 8s);
}

// Four failures each give a fixed text naming the host and a plain reason: a name that cannot be
// looked up, a non-HTTP answer, a close before any answer and a body shorter than its
// Content-Length. Only the lookup counts as a connection failure.
TEST_F(CurlTransportTest, FailureTextsNameTheHostAndThePlainReason) {
  // A server that answers with garbage, one that closes without answering, and one that cuts
  // its answer short.
  LocalHttpServer cut;
  cut.Routes().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // Promises 100 bytes, sends 40, then stops.
    res.set_content_provider(100, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      return sink.write("only forty bytes of the hundred promised", 40);
    });
  });
  cut.Start();
  // Accepts one connection, reads once, sends answer unless it is empty, and closes. Further
  // connections to its port go unanswered.
  struct RawServer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    explicit RawServer(std::string answer) {
      sockaddr_in address{};
      listener = ListenOnLoopback(4, address);
      port = ntohs(address.sin_port);
      thread = std::thread([this, answer] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        (void)::recv(client, buffer, sizeof buffer, 0);
        if (!answer.empty()) (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(client);
      });
    }
    ~RawServer() {
      ::shutdown(listener, SHUT_RDWR);
      ::close(listener);
      // The shutdown before it wakes an accept that is still waiting because no client came.
      thread.join();
    }
  };
  RawServer garbage("SPEAK FRIEND AND ENTER\r\n\r\n");  // refused as an HTTP/0.9 answer
  RawServer silent("");

  struct Case {
    const char* name;
    std::string url;
    int errorCode;
    std::string message;
  };
  const std::string cutHost = "127.0.0.1:" + std::to_string(cut.Port());
  // The reserved .invalid domain makes the lookup fail whatever resolver the machine uses.
  const Case cases[] = {
      {"name not found", "http://nosuch.invalid/", 100353,
       "Connection failed due to error 6: could not find the host nosuch.invalid (name not found)"},
      {"answer not HTTP", "http://127.0.0.1:" + std::to_string(garbage.port) + "/", 100363,
       "Connection lost due to error 1: the answer from 127.0.0.1:" + std::to_string(garbage.port) +
           " could not be read (not an HTTP answer)"},
      {"closed without answering", "http://127.0.0.1:" + std::to_string(silent.port) + "/", 100363,
       "Connection lost due to error 52: 127.0.0.1:" + std::to_string(silent.port) +
           " closed the connection without answering"},
      {"answer cut short", cut.Url("/short"), 100363,
       "Connection lost due to error 18: the answer from " + cutHost + " ended early (connection closed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TElHTTPSClient client;
    MemoryStream body;
    client.OutputStream = &body;
    try {
      client.Get(c.url);
      ADD_FAILURE() << "no error";
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), c.errorCode);
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Abort, called from another thread 300 ms in, ends a request stalled mid-body with a
// request-aborted error, and the first block is kept.
TEST_F(CurlTransportTest, AbortFromAnotherThreadEndsAStalledDownloadPromptly) {
  StallingServer stalling;
  TElHTTPSClient client;
  MemoryStream body;
  client.OutputStream = &body;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    client.Abort();
  });
  const auto elapsed = Timed([&] { EXPECT_THROW(client.Get(stalling.server.Url("/stall")), EElHTTPSRequestAbortedError); });
  stopper.join();
  // Far below the server's ten-second hold, so only Abort can have ended the request.
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_EQ(body.ToString(), "first block");
}

// An exception thrown while OutputStream is written to stops the transfer at once and reaches the
// caller as it is.
TEST_F(CurlTransportTest, AnExceptionFromTheOutputStreamStopsTheDownloadAndReachesTheCaller) {
  // What a client's progress wrapper does when its handler sets Cancel.
  struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("Operation interrupted by user") {}
  };
  StallingServer stalling;
  MemoryStream target;
  // The handler receives the bytes written so far; throwing once it is above zero stops the
  // download with only the first block in target.
  ProgressStream cancelling(target, nullptr, [](std::int64_t done) {
    if (done > 0) throw Interrupted();
  });
  TElHTTPSClient client;
  client.OutputStream = &cancelling;
  const auto elapsed = Timed([&] { EXPECT_THROW(client.Get(stalling.server.Url("/stall")), Interrupted); });
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_EQ(target.ToString(), "first block");

  // The transfer-progress hook can stop a stalled request too.
  TElHTTPSClient hooked;
  const auto start = std::chrono::steady_clock::now();
  // The hook keeps being called while no data flows, so setting cancel after 300 ms ends the
  // stalled request with the same error as Abort.
  hooked.OnTransferProgress = [&](TElHTTPSClient&, const TElHTTPTransferProgress&, bool& cancel) {
    cancel = std::chrono::steady_clock::now() - start > 300ms;
  };
  const auto hookElapsed =
      Timed([&] { EXPECT_THROW(hooked.Get(stalling.server.Url("/stall")), EElHTTPSRequestAbortedError); });
  EXPECT_LT(hookElapsed, 2500ms);
}

// HEAD, GET, PUT and POST to one host, and a DELETE after Close(), all come from one client port.
// Only Close(true) forces a new connection, seen as a new port.
TEST_F(CurlTransportTest, KeptAliveConnectionIsReusedAcrossMethodsUntilDropped) {
  std::mutex lock;
  std::vector<int> ports;
  std::vector<std::string> bodies;
  LocalHttpServer server;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    // The server may run handlers on several threads, so the appends are guarded.
    std::lock_guard guard(lock);
    ports.push_back(req.remote_port);
    bodies.push_back(req.method + ":" + req.body);
    res.set_content("answer", "text/plain");
  };
  server.Routes().Get("/", record);
  server.Routes().Put("/", record);
  server.Routes().Post("/", record);
  server.Routes().Delete("/", record);
  server.Start();

  TElHTTPSClient client;
  MemoryStream body;
  client.OutputStream = &body;
  // Each request starts from clean settings: a HEAD does not leave the next GET without a body.
  ASSERT_EQ(client.Head(server.Url("/")), 200);
  ASSERT_EQ(client.Get(server.Url("/")), 200);
  EXPECT_EQ(body.ToString(), "answer");
  ASSERT_EQ(client.Put(server.Url("/"), std::string_view("body")), 200);
  // nullptr as the body sends an empty POST, recorded as "POST:".
  ASSERT_EQ(client.SendRequest("POST", server.Url("/"), nullptr), 200);
  client.Close();
  ASSERT_EQ(client.Delete(server.Url("/")), 200);
  client.Close(true);
  ASSERT_EQ(client.Get(server.Url("/")), 200);

  ASSERT_EQ(ports.size(), 6u);  // HEAD is answered by the GET route
  EXPECT_EQ(bodies[3], "POST:");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(ports[i], ports[0]) << i;
  EXPECT_NE(ports[5], ports[4]);
}

// With OutgoingSpeedLimit set, a 1 MiB upload must take no less than a third of the time the limit
// implies.
TEST_F(CurlTransportTest, OutgoingSpeedLimitHoldsTheUploadBack) {
  LocalHttpServer server;
  std::size_t received = 0;
  server.Routes().Put("/slow", [&](const httplib::Request& req, httplib::Response& res) {
    received = req.body.size();
    res.status = 200;
  });
  server.Start();

  const std::string content = Pattern(1024 * 1024);
  const std::int64_t limit = 512 * 1024;
  TElHTTPSClient client;
  client.OutgoingSpeedLimit = limit;
  const auto elapsed = Timed([&] { ASSERT_EQ(client.Put(server.Url("/slow"), std::string_view(content)), 200); });
  EXPECT_EQ(received, content.size());
  // Not faster than three times the limit (the exact pace is the transport's business).
  const auto floor = std::chrono::milliseconds(1000 * std::int64_t(content.size()) / (3 * limit));
  EXPECT_GE(elapsed, floor);
}

// A redirect from https to plain http is refused for GET and for PUT before the plain server
// receives anything. Redirects that stay on https are still followed.
TEST_F(CurlTransportTest, ARedirectFromHttpsToPlainHttpIsNeverFollowed) {
  test::SelfSignedCertificate certificate;
  test::TempDir folder;
  certificate.WritePem(folder / "extra-ca.pem");
  // The override makes the https server trusted, so the only failure left is the redirect.
  BuildConfig::Override("Network", "CAFile", (folder / "extra-ca.pem").string());

  std::atomic<int> plainRequests{0};
  LocalHttpServer plain;
  const auto record = [&](const httplib::Request&, httplib::Response& res) {
    ++plainRequests;
    res.set_content("served in clear", "text/plain");
  };
  plain.Routes().Get("/target", record);
  plain.Routes().Put("/target", record);
  plain.Start();
  const std::string plainTarget = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/target";

  LocalHttpServer secure(certificate);
  const auto redirect = [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plainTarget + "?X-Amz-Signature=secret", 307);
  };
  secure.Routes().Get("/object", redirect);
  secure.Routes().Put("/object", redirect);
  secure.Routes().Get("/inside", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/here", 302); });
  secure.Routes().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  secure.Start();
  const std::string origin = "https://localhost:" + std::to_string(secure.Port());

  for (const char* method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    TElHTTPSClient client;
    client.MaxRedirections = 3;
    MemoryStream body;
    client.OutputStream = &body;
    MemoryStream upload("confidential content");
    try {
      client.SendRequest(method, origin + "/object", std::string(method) == "PUT" ? &upload : nullptr);
      ADD_FAILURE() << "the redirect was followed";
    } catch (const EElHTTPSClientError& error) {
      // The expected text ends with the target without its query string, so the signature in the
      // Location does not appear in the error.
      EXPECT_EQ(error.ErrorCode(), 100365);
      EXPECT_EQ(error.what(), "Redirect refused: localhost:" + std::to_string(secure.Port()) +
                                  " sent the request to the unencrypted address " + plainTarget);
    }
    EXPECT_EQ(body.ToString().find("served in clear"), std::string::npos);
  }
  EXPECT_EQ(plainRequests, 0);

  // Redirects that stay on https are still followed.
  TElHTTPSClient client;
  client.MaxRedirections = 3;
  MemoryStream body;
  client.OutputStream = &body;
  EXPECT_EQ(client.Get(origin + "/inside"), 200);
  EXPECT_EQ(body.ToString(), "secure");
}

// Unless CAFile names the self-signed certificate, validation fails with a text naming the host
// and the reason. After the override, the same URL is served.
TEST_F(CurlTransportTest, SelfSignedServerIsRefusedUnlessTheCAFileNamesIt) {
  test::SelfSignedCertificate certificate;
  test::TempDir folder;
  certificate.WritePem(folder / "extra-ca.pem");
  LocalHttpServer server(certificate);
  server.Routes().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.Start();
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/";

  {
    TElHTTPSClient client;
    try {
      client.Get(url);
      FAIL() << "accepted an unknown certificate";
    } catch (const EElHTTPSConnectionShutdownError& error) {
      EXPECT_EQ(error.ErrorCode(), 100353);
      EXPECT_EQ(error.what(), "TLS certificate validation failed: error 60; the connection will be terminated: the "
                              "certificate of localhost:" + std::to_string(server.Port()) +
                                  " is not trusted (self-signed certificate)");
    }
  }

  // Set before this client is created; the first client, already gone, ran with only the fixture's
  // setting.
  BuildConfig::Override("Network", "CAFile", (folder / "extra-ca.pem").string());
  TElHTTPSClient client;
  MemoryStream body;
  client.OutputStream = &body;
  EXPECT_EQ(client.Get(url), 200);
  EXPECT_EQ(body.ToString(), "secure");
}

}  // namespace
}  // namespace vandrel
