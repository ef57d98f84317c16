/*
 * Sends one HTTP request at a time through a pluggable transport, which is curl-based unless the
 * constructor is given another. Perform splits the URL, works out how many body bytes go out,
 * builds the header lines from the request parameters and client settings, lets OnPreparedHeaders
 * edit them, and hands the exchange to the transport. The transport reports back through a Sink,
 * which stores status, reason and header lines on the client and copies body bytes into
 * OutputStream. A mutex-guarded abort counter lets another thread cancel a transfer or end a wait
 * early.
 */
#include "storage/HTTPSClient.h"

#include <algorithm>
#include <cstring>

#include "storage/CurlTransport.h"
#include "storage/DateCodec.h"
#include "storage/HeaderLines.h"
#include "storage/StorageLog.h"
#include "storage/StormcaskError.h"
#include "store/Base64.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {

namespace {

// A read-only stream over bytes the caller keeps alive for the request.
class ConstBufferStream : public Stream {
 public:
  ConstBufferStream(const void* data, std::size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // The inner min stops the subtraction from underflowing when Seek has moved the position past
    // the end, so such a read returns 0.
    const std::size_t n = std::min(count, size_ - std::min(position_, size_));
    if (n) std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
  }
  std::size_t Write(const void*, std::size_t) override { throw EStreamError("The stream is read-only"); }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? std::int64_t(position_)
                                                                                        : std::int64_t(size_);
    if (base + offset < 0) throw EStreamError("Seek before the start of the stream");
    // Seeking past the end is allowed, and later reads then return nothing.
    position_ = static_cast<std::size_t>(base + offset);
    return std::int64_t(position_);
  }
  std::int64_t Size() override { return std::int64_t(size_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

struct UrlParts {
  std::string scheme;     // lower case
  std::string hostPort;   // as written, without user information
  std::string requestUri; // path and query, "/" when the path is empty
};

UrlParts SplitUrl(const std::string& url) {
  UrlParts parts;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos)
    throw EElHTTPSClientError("Invalid URL: " + url, HttpsErrorCodes::RequestFailed);
  parts.scheme = LowerCase(std::string_view(url).substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https")
    throw EElHTTPSClientError("Unsupported URL scheme: " + parts.scheme, HttpsErrorCodes::RequestFailed);
  const auto authorityStart = schemeEnd + 3;
  auto authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  // Everything up to the last "@" is user information and is dropped from Host.
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) throw EElHTTPSClientError("Invalid URL: no host", HttpsErrorCodes::RequestFailed);
  // The default port is not repeated in Host.
  const std::string defaultPort = parts.scheme == "https" ? ":443" : ":80";
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0 &&
      authority.back() != ']')
    authority.resize(authority.size() - defaultPort.size());
  parts.hostPort = authority;
  std::string rest = url.substr(authorityEnd);
  if (const auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  if (rest.empty() || rest.front() == '?') rest.insert(0, "/");
  parts.requestUri = rest;
  return parts;
}

bool MethodCarriesLength(const std::string& method) {
  // These methods send a Content-Length even without a body, with the value 0.
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// The address without its query, for the log (pre-signed addresses carry secrets there).
std::string LoggableUrl(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

class TElHTTPSClient::Sink : public HttpResponseSink {
 public:
  explicit Sink(TElHTTPSClient& owner) : owner_(owner) {}
  // A new status line clears the headers gathered so far, so after a redirect or an interim
  // response only the last response's headers remain.
  void OnStatusLine(int status, std::string_view reason) override {
    owner_.status_ = status;
    owner_.reason_ = std::string(reason);
    owner_.responseHeaders_.clear();
  }
  void OnHeaderLine(std::string_view line) override { owner_.responseHeaders_.emplace_back(line); }
  void OnBodyData(const char* data, std::size_t size) override {
    // Without an OutputStream the body is discarded.
    if (owner_.OutputStream) owner_.OutputStream->WriteBuffer(data, size);
  }
  bool OnTransferTick(std::int64_t sent, std::int64_t received) override {
    if (!owner_.OnTransferProgress) return true;
    bool cancel = false;
    owner_.OnTransferProgress(owner_, TElHTTPTransferProgress{sent, received}, cancel);
    // Answers false when the handler asked to cancel.
    return !cancel;
  }

 private:
  TElHTTPSClient& owner_;
};

TElHTTPSClient::TElHTTPSClient(std::unique_ptr<HttpTransport> transport)
    : transport_(transport ? std::move(transport) : std::make_unique<CurlTransport>()) {
  const auto milliseconds = [](const char* key, long long fallbackSeconds) {
    // The configured values are in seconds and negatives become 0. The fallbacks give a 60 s stall
    // timeout and a 20 s connect timeout, both stored in milliseconds.
    return static_cast<long>(std::max(0LL, BuildConfig::Integer("Network", key, fallbackSeconds)) * 1000);
  };
  SocketTimeout = milliseconds("StallTimeout", 60);
  ConnectTimeout = milliseconds("ConnectTimeout", 20);
}

TElHTTPSClient::~TElHTTPSClient() = default;

int TElHTTPSClient::Get(const std::string& url) { return Perform("GET", url, nullptr); }
int TElHTTPSClient::Head(const std::string& url) { return Perform("HEAD", url, nullptr); }
int TElHTTPSClient::Delete(const std::string& url) { return Perform("DELETE", url, nullptr); }

int TElHTTPSClient::Post(const std::string& url, std::string_view body) { return Post(url, body.data(), body.size()); }
int TElHTTPSClient::Post(const std::string& url, const ByteArray& body) { return Post(url, body.data(), body.size()); }
int TElHTTPSClient::Post(const std::string& url, const void* data, std::size_t size) {
  // The stream only borrows the caller's bytes, which stay valid because Perform returns before
  // this frame ends.
  ConstBufferStream body(data, size);
  return Perform("POST", url, &body);
}
int TElHTTPSClient::Post(const std::string& url, Stream& body) { return Perform("POST", url, &body); }

int TElHTTPSClient::Put(const std::string& url, std::string_view body) { return Put(url, body.data(), body.size()); }
int TElHTTPSClient::Put(const std::string& url, const ByteArray& body) { return Put(url, body.data(), body.size()); }
int TElHTTPSClient::Put(const std::string& url, const void* data, std::size_t size) {
  ConstBufferStream body(data, size);
  return Perform("PUT", url, &body);
}
int TElHTTPSClient::Put(const std::string& url, Stream& body) { return Perform("PUT", url, &body); }

int TElHTTPSClient::SendRequest(const std::string& method, const std::string& url, Stream* body) {
  if (method.empty()) throw EElHTTPSClientError("Empty request method", HttpsErrorCodes::RequestFailed);
  return Perform(method, url, body);
}

int TElHTTPSClient::Perform(const std::string& method, const std::string& url, Stream* body) {
  // Response state is reset first, so a failed request leaves no status or headers from the
  // previous one.
  status_ = 0;
  reason_.clear();
  responseHeaders_.clear();

  const UrlParts parts = SplitUrl(url);

  // How much of the body goes out: ContentLength bytes, or the rest of the stream.
  std::int64_t bodyLength = 0;
  if (body) {
    const std::int64_t size = body->Size();
    // A negative Size means the stream cannot tell its length. Example: size 1000 at position 200
    // leaves 800. A declared ContentLength of 500 sends 500 bytes, 900 raises an error, and with
    // none declared all 800 go.
    const std::int64_t remaining = size < 0 ? -1 : std::max<std::int64_t>(0, size - body->Position());
    if (params_.ContentLength >= 0) {
      if (remaining >= 0 && params_.ContentLength > remaining)
        throw EElHTTPSClientError("The request body is shorter than its declared length",
                                  HttpsErrorCodes::RequestFailed);
      bodyLength = params_.ContentLength;
    } else {
      if (remaining < 0)
        throw EElHTTPSClientError("The request body has no known length", HttpsErrorCodes::RequestFailed);
      bodyLength = remaining;
    }
  }  // without a body a declared length left from an earlier request means nothing

  TElHTTPPreparedRequest request;
  request.Method = method;
  request.Url = url;
  request.RequestUri = parts.requestUri;
  auto& headers = request.Headers;
  headers.push_back("Host: " + parts.hostPort);
  if (params_.Date) headers.push_back("Date: " + FormatHttpDate(*params_.Date));
  if (!params_.ContentType.empty()) headers.push_back("Content-Type: " + params_.ContentType);
  if (body || MethodCarriesLength(method)) headers.push_back("Content-Length: " + std::to_string(bodyLength));
  // At most one Authorization header is built: an explicit value first, then a bearer token, then
  // Basic from the username and password.
  if (!params_.Authorization.empty()) {
    headers.push_back("Authorization: " + params_.Authorization);
  } else if (UseOAuthBearer) {
    headers.push_back("Authorization: Bearer " + OAuthBearerValue);
  } else if (!params_.Username.empty()) {
    headers.push_back("Authorization: Basic " + Base64Encode(params_.Username + ":" + params_.Password));
  }
  if (!params_.UserAgent.empty()) headers.push_back("User-Agent: " + params_.UserAgent);
  if (params_.ContentRangeFullSize >= 0)
    headers.push_back("Content-Range: bytes " + std::to_string(params_.ContentRangeStart) + "-" +
                      std::to_string(params_.ContentRangeEnd) + "/" + std::to_string(params_.ContentRangeFullSize));
  // Both policies that turn keep-alive off ask for the connection to be closed; the same test sets
  // Settings.KeepAlive below.
  if (KeepAlivePolicy == TSBHTTPKeepAlivePolicy::kapKeepAlivesDisabled ||
      KeepAlivePolicy == TSBHTTPKeepAlivePolicy::kapStatelessHTTP10)
    headers.push_back("Connection: close");
  for (const auto& line : params_.CustomHeaders)
    if (!TrimBlanks(line).empty()) headers.push_back(line);

  // The handler may change request.Headers, which are moved into the exchange only after it
  // returns.
  if (OnPreparedHeaders) OnPreparedHeaders(*this, request);

  HttpExchange exchange;
  exchange.Method = method;
  exchange.Url = url;
  exchange.Headers = std::move(request.Headers);
  exchange.Body = body;
  exchange.BodyLength = bodyLength;
  exchange.Settings.SocketTimeoutMs = SocketTimeout;
  exchange.Settings.ConnectTimeoutMs = ConnectTimeout;
  exchange.Settings.OutgoingSpeedLimit = OutgoingSpeedLimit;
  exchange.Settings.SendBufferSize = SendBufferSize;
  exchange.Settings.MaxRedirections = MaxRedirections;
  exchange.Settings.HTTPVersion =
      KeepAlivePolicy == TSBHTTPKeepAlivePolicy::kapStatelessHTTP10 ? THTTPVersion::hvHTTP10 : HTTPVersion;
  exchange.Settings.KeepAlive = KeepAlivePolicy != TSBHTTPKeepAlivePolicy::kapKeepAlivesDisabled &&
                                KeepAlivePolicy != TSBHTTPKeepAlivePolicy::kapStatelessHTTP10;
  exchange.Settings.UseCompression = UseCompression;

  auto log = StorageLog();
  // LogName replaces the address in the log; otherwise the query is cut off.
  const std::string shown = params_.LogName.empty() ? LoggableUrl(url) : params_.LogName;
  log->debug("{} {}", method, shown);
  Sink sink(*this);
  try {
    transport_->Perform(exchange, sink);
  } catch (const std::exception& error) {
    log->debug("{} {} failed: {}", method, shown, error.what());
    // The error is logged and rethrown unchanged, and the status and headers stay as the sink left
    // them.
    throw;
  }
  log->debug("{} {} -> {} {}", method, shown, status_, reason_);
  // 0 when the transport delivered no status line.
  return status_;
}

std::string TElHTTPSClient::ResponseHeader(std::string_view name) const { return HeaderOf(responseHeaders_, name); }

bool TElHTTPSClient::HasResponseHeader(std::string_view name) const {
  return FindHeader(responseHeaders_, name).has_value();
}

std::int64_t TElHTTPSClient::ContentLength() const {
  const auto value = FindHeader(responseHeaders_, "Content-Length");
  if (!value || value->empty()) return -1;
  try {
    std::size_t used = 0;
    const long long length = std::stoll(*value, &used);
    // A missing or empty header gives -1, and so does trailing text or a negative value: "12abc"
    // stops after two characters and fails the used check.
    return used == value->size() && length >= 0 ? length : -1;
  } catch (const std::exception&) {
    return -1;
  }
}

void TElHTTPSClient::Abort() {
  {
    std::lock_guard lock(abortMutex_);
    // The counter rises before the transport is aborted, so a waiter woken here sees a changed
    // count.
    ++aborts_;
  }
  abortWake_.notify_all();
  transport_->Abort();
}

std::uint64_t TElHTTPSClient::AbortCount() const {
  std::lock_guard lock(abortMutex_);
  return aborts_;
}

bool TElHTTPSClient::WaitUnlessAborted(std::chrono::milliseconds delay, std::uint64_t since) {
  std::unique_lock lock(abortMutex_);
  // Returns true when the whole delay passed with the count still at `since`, and false as soon as
  // an abort raises it. Because `since` is read from AbortCount beforehand, an abort between that
  // read and the wait still ends the wait at once.
  return !abortWake_.wait_for(lock, delay, [&] { return aborts_ != since; });
}

void TElHTTPSClient::Close(bool dropConnections) {
  // Without dropConnections nothing happens.
  if (dropConnections) transport_->CloseConnections();
}

}  // namespace vandrel
