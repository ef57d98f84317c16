#pragma once
// The HTTPS client every storage client sends its requests through: one request at a time,
// error statuses returned (not raised), the answer's body written to OutputStream.
//
// Connections are kept alive and reused between requests of one client. Certificates are always
// verified (system trust store plus the PEM file named by [Network] CAFile), TLS 1.2 or newer.
// Every request has a connect time-out and a stall limit ([Network] ConnectTimeout and
// StallTimeout, in seconds), so no request waits for ever on a host that does not answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ByteArray.h"
#include "storage/HttpTransport.h"
#include "storage/Stream.h"

namespace vandrel {

class TElHTTPSClient;

// What the client sets per request. Clients clear CustomHeaders before each request.
struct TElHTTPRequestParams {
  std::optional<std::chrono::system_clock::time_point> Date;  // sent as "Date" in RFC 1123 form
  std::string ContentType;
  // Bytes of the body sent from its position; -1 = the rest of the body. Ignored without a body.
  std::int64_t ContentLength = -1;
  std::string Authorization;               // sent as it is when not empty
  std::vector<std::string> CustomHeaders;  // lines "Name: value"
  std::string Username;                    // basic credentials when not empty (and no other authorisation)
  std::string Password;
  std::string UserAgent;
  // "Content-Range: bytes first-last/full" when ContentRangeFullSize >= 0.
  std::int64_t ContentRangeStart = -1;
  std::int64_t ContentRangeEnd = -1;
  std::int64_t ContentRangeFullSize = -1;
  // How the log names the address; empty: the address without its query.
  std::string LogName;

  void Clear() { *this = TElHTTPRequestParams(); }
};

// The request as it will be sent, handed to OnPreparedHeaders. Handlers may add or change header
// lines (a signer appends its Authorization) but not the method or the address.
struct TElHTTPPreparedRequest {
  std::string Method;
  std::string Url;
  std::string RequestUri;            // path and query as on the request line, e.g. "/key?uploads"
  std::vector<std::string> Headers;  // "Host" first; every header the client itself adds
};

// Byte counts of the request in flight, for OnTransferProgress.
struct TElHTTPTransferProgress {
  std::int64_t Sent = 0;
  std::int64_t Received = 0;
};

class TElHTTPSClient {
 public:
  // Without a transport, a CurlTransport is made.
  explicit TElHTTPSClient(std::unique_ptr<HttpTransport> transport = nullptr);
  ~TElHTTPSClient();
  TElHTTPSClient(const TElHTTPSClient&) = delete;
  TElHTTPSClient& operator=(const TElHTTPSClient&) = delete;

  // Settings (apply to every later request).
  TElHTTPRequestParams& RequestParameters() { return params_; }
  // No byte moved either way for this long fails the request (ms, 0 = none).
  // Default: [Network] StallTimeout seconds (60).
  long SocketTimeout = 0;
  // Default: [Network] ConnectTimeout seconds (20); 0 = the transport's own.
  long ConnectTimeout = 0;
  int SendBufferSize = 65536;
  std::int64_t OutgoingSpeedLimit = 0;  // bytes/s, 0 = unlimited
  int MaxRedirections = 0;
  THTTPVersion HTTPVersion = THTTPVersion::hvHTTP11;
  TSBHTTPKeepAlivePolicy KeepAlivePolicy = TSBHTTPKeepAlivePolicy::kapDefault;
  bool UseCompression = false;
  // OAuth bearer: while on, requests without an explicit Authorization carry "Bearer <value>".
  bool UseOAuthBearer = false;
  std::string OAuthBearerValue;

  // Where the answer's body goes (not owned); null discards it.
  Stream* OutputStream = nullptr;

  // Fires with the final request just before it is sent.
  std::function<void(TElHTTPSClient& sender, TElHTTPPreparedRequest& request)> OnPreparedHeaders;
  // Fires as bytes move and about once a second while waiting; setting cancel stops the request
  // with EElHTTPSRequestAbortedError.
  std::function<void(TElHTTPSClient& sender, const TElHTTPTransferProgress& progress, bool& cancel)>
      OnTransferProgress;

  // Requests: each returns the status code of the answer.
  int Get(const std::string& url);
  int Head(const std::string& url);
  int Delete(const std::string& url);
  int Post(const std::string& url, std::string_view body);
  int Post(const std::string& url, const ByteArray& body);
  int Post(const std::string& url, const void* data, std::size_t size);
  int Post(const std::string& url, Stream& body);
  int Put(const std::string& url, std::string_view body);
  int Put(const std::string& url, const ByteArray& body);
  int Put(const std::string& url, const void* data, std::size_t size);
  int Put(const std::string& url, Stream& body);
  // Any method; `body` may be null (no body).
  int SendRequest(const std::string& method, const std::string& url, Stream* body);

  // The last answer.
  int StatusCode() const { return status_; }
  const std::string& ReasonPhrase() const { return reason_; }
  const std::vector<std::string>& ResponseHeaders() const { return responseHeaders_; }
  // The first header of that name (case-insensitive), trimmed; empty when absent.
  std::string ResponseHeader(std::string_view name) const;
  bool HasResponseHeader(std::string_view name) const;
  // Content-Length of the answer, -1 when absent.
  std::int64_t ContentLength() const;

  // Stops the request in progress (from any thread); it fails with EElHTTPSRequestAbortedError.
  void Abort();
  // Abort calls so far; with WaitUnlessAborted, a wait between requests (a retry's backoff) ends
  // as soon as Abort is called.
  std::uint64_t AbortCount() const;
  // Waits up to `delay`; false (at once) when AbortCount() has moved past `since`.
  bool WaitUnlessAborted(std::chrono::milliseconds delay, std::uint64_t since);
  // Ends use of the connection. Kept-alive connections stay pooled for the next request unless
  // `dropConnections` is set.
  void Close(bool dropConnections = false);

  HttpTransport& Transport() { return *transport_; }

 private:
  class Sink;
  int Perform(const std::string& method, const std::string& url, Stream* body);

  std::unique_ptr<HttpTransport> transport_;
  TElHTTPRequestParams params_;
  int status_ = 0;
  std::string reason_;
  std::vector<std::string> responseHeaders_;
  mutable std::mutex abortMutex_;
  std::condition_variable abortWake_;
  std::uint64_t aborts_ = 0;
};

}  // namespace vandrel
