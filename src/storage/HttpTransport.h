#pragma once
// The wire exchange behind TElHTTPSClient. CurlTransport speaks HTTP(S) over libcurl;
// ScriptedTransport plays scripted answers for unit tests and records what was sent.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Stream.h"

namespace vandrel {

enum class THTTPVersion { hvHTTP10, hvHTTP11 };

enum class TSBHTTPKeepAlivePolicy { kapStatelessHTTP10, kapDefault, kapKeepAlivesDisabled, kapPreferKeepAlive };

// Per-request settings of the transport, copied from the HTTPS client.
struct HttpTransportSettings {
  long SocketTimeoutMs = 0;       // no byte moved for this long fails the request; 0 = none
  long ConnectTimeoutMs = 0;      // 0 = the transport's default
  std::int64_t OutgoingSpeedLimit = 0;  // bytes per second sent, 0 = unlimited
  int SendBufferSize = 65536;     // lower bound of the upload buffer
  int MaxRedirections = 0;        // redirects followed; 0 = a 3xx is returned as it is
  THTTPVersion HTTPVersion = THTTPVersion::hvHTTP11;
  bool KeepAlive = true;          // false: the connection is closed after the exchange
  bool UseCompression = false;    // ask for compressed answers and decode them
};

// One request as it goes on the wire.
struct HttpExchange {
  std::string Method;                // "GET", "PUT", "PATCH", ...
  std::string Url;                   // absolute http(s) address
  std::vector<std::string> Headers;  // final header lines "Name: value"
  Stream* Body = nullptr;            // not owned; sent from its position
  std::int64_t BodyLength = 0;       // bytes of Body to send
  HttpTransportSettings Settings;
};

// Receives the answer. The transport calls OnStatusLine once per answer it reads (an interim or
// redirect answer is followed by another), then its header lines, then body blocks. Exceptions
// thrown here stop the exchange and reach the caller of Perform unchanged.
class HttpResponseSink {
 public:
  virtual ~HttpResponseSink() = default;
  virtual void OnStatusLine(int status, std::string_view reason) = 0;
  virtual void OnHeaderLine(std::string_view line) = 0;  // "Name: value", no line end
  virtual void OnBodyData(const char* data, std::size_t size) = 0;
  // Called as bytes move and periodically while waiting; returning false aborts the exchange
  // with EElHTTPSRequestAbortedError.
  virtual bool OnTransferTick(std::int64_t sent, std::int64_t received) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Runs one exchange. Failures: EElHTTPSConnectionShutdownError (100353 could not connect or TLS
  // refused, 100363 lost mid-way), EElHTTPSRequestAbortedError (Abort or a sink tick said stop),
  // EElHTTPSClientError (anything else), or what the sink or the body stream threw.
  // HTTP error statuses are answers, not failures.
  virtual void Perform(const HttpExchange& exchange, HttpResponseSink& sink) = 0;
  // Stops the exchange in progress as soon as possible; safe from any thread. A no-op when idle.
  virtual void Abort() = 0;
  // Drops kept-alive connections.
  virtual void CloseConnections() = 0;
};

}  // namespace vandrel
