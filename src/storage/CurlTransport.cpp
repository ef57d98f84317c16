/*
 * Carries out HTTP(S) exchanges through libcurl and turns libcurl failures into the program's
 * typed exceptions, worded with the host and the reason. Perform resets the per-exchange Call
 * state and has Configure set the options, header lists and static callbacks on the single easy
 * handle. Run then drives that handle through the multi handle until it finishes or is aborted.
 * The callbacks pass status lines, headers and body bytes to the sink, pull the upload from the
 * body stream and report progress. Any exception they catch is parked in Call::error and rethrown
 * by Perform after the transfer. Abort shares only the atomic flag and the mutex-guarded multi
 * handle with a running transfer.
 */
#include "storage/CurlTransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "storage/HeaderLines.h"
#include "storage/StorageLog.h"
#include "storage/StormcaskError.h"
#include "store/BuildConfig.h"
#include "store/TextUtil.h"

namespace vandrel {

namespace {

constexpr long kDownloadBufferSize = 256 * 1024;
// This is the base upload block size: Configure raises it to SendBufferSize when that is larger,
// then clamps it to the two limits below.
constexpr long kUploadBufferSize = 256 * 1024;
constexpr long kMinUploadBufferSize = 16 * 1024;       // libcurl's lower bound
constexpr long kMaxUploadBufferSize = 2 * 1024 * 1024;  // libcurl's upper bound
// This is the longest wait in one curl_multi_poll; Abort cuts it short through curl_multi_wakeup.
constexpr int kPollMilliseconds = 500;

// Initialises libcurl's global state once per process, however many transports are built. If the
// lambda throws, call_once leaves the flag unset, so a later construction tries again.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl initialisation failed");
  });
}

struct SListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SList = std::unique_ptr<curl_slist, SListDeleter>;

// For a non-empty list, curl_slist_append returns the same head pointer, and on failure it returns
// null and leaves the list intact. Releasing before reset keeps reset from freeing the very list
// it is about to hold.
void Append(SList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

// libcurl reads "Name:" as "remove this header"; a header with an empty value is written "Name;".
std::string CurlHeaderLine(const std::string& line) {
  // Lines that have a value, or that have no colon at all, pass unchanged; for example, "X-Empty:"
  // becomes "X-Empty;", which libcurl sends as an empty header.
  if (!HeaderValue(line).empty() || line.find(':') == std::string::npos) return line;
  return std::string(HeaderName(line)) + ";";
}

bool IsLoopbackName(std::string_view name) {
  std::string host = LowerCase(name);
  // A trailing dot is dropped, so "localhost." matches too. "a.localhost" matches the suffix,
  // while ".localhost" alone fails the strict size test.
  if (!host.empty() && host.back() == '.') host.pop_back();
  constexpr std::string_view suffix = ".localhost";
  return host == "localhost" ||
         (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

// One part of an address (CURLUPART_HOST, CURLUPART_PORT, ...); empty when it has none.
std::string UrlPart(const std::string& url, CURLUPart which, unsigned flags = 0) {
  // Makes a fresh URL handle per call; any parse or lookup failure leaves value empty, and the
  // handle is cleaned up on every path.
  std::string value;
  CURLU* handle = curl_url();
  if (!handle) return value;
  char* part = nullptr;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, which, &part, flags) == CURLUE_OK && part) {
    value = part;
    curl_free(part);
  }
  curl_url_cleanup(handle);
  return value;
}

std::string HostOf(const std::string& url) { return UrlPart(url, CURLUPART_HOST); }

// "host:port" as the user would recognise it in a message.
std::string HostAndPortOf(const std::string& url) {
  const std::string port = UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return port.empty() ? HostOf(url) : HostOf(url) + ":" + port;
}

bool IsHttps(const std::string& url) { return LowerCase(UrlPart(url, CURLUPART_SCHEME)) == "https"; }

// The address without its query and fragment (pre-signed addresses carry secrets there).
std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Rounds up to whole seconds with a floor of one: 1500 ms gives "2 s" and 0 ms gives "1 s".
std::string Seconds(long milliseconds) { return std::to_string(std::max(1L, (milliseconds + 999) / 1000)) + " s"; }

// What the system said about a socket, in the words of the failure texts.
std::string SocketReason(long osErrno, const char* fallback) {
  // Zero means the system recorded no error, so the caller's wording is used; values not listed
  // fall back to the lower-cased strerror text.
  switch (osErrno) {
    case 0: return fallback;
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case ECONNABORTED: return "connection aborted";
    case EPIPE: return "connection closed";
    case ETIMEDOUT: return "time-out";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ENETDOWN: return "network down";
    default: return LowerCase(std::strerror(static_cast<int>(osErrno)));
  }
}

// libcurl's own wording after its fixed lead-in, e.g. "self-signed certificate".
std::string CurlDetail(const char* errorText, CURLcode code) {
  // libcurl's error buffer is preferred over the generic text for the code. Each lead-in is
  // checked in turn and removed when the text begins with it.
  std::string text = errorText && *errorText ? errorText : curl_easy_strerror(code);
  for (std::string_view lead : {"SSL certificate problem: ", "SSL: "})
    if (text.compare(0, lead.size(), lead) == 0) text.erase(0, lead.size());
  return text;
}

// Codes reported as an untrusted certificate; Perform turns them into CertificateRejected.
bool IsCertificateFailure(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

// Codes for which no usable connection was set up; Perform turns them into ConnectionFailed.
bool IsConnectFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_INTERFACE_FAILED:
      return true;
    default:
      return false;
  }
}

// Codes for a broken exchange or a broken answer. Perform reports ConnectionLost when Connected()
// finds a connection was used, and ConnectionFailed otherwise.
bool IsTransferFailure(CURLcode code) {
  switch (code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

// The extra trusted CA file is added to the store that libcurl has already filled from the
// system's bundle, so both are trusted.
CURLcode AddExtraCertificates(CURL*, void* sslContext, void* userData) {
  // userData is the Impl's extraCAFile, set as CURLOPT_SSL_CTX_DATA. A missing store or a file
  // that cannot be loaded returns CURLE_SSL_CACERT_BADFILE, which fails the handshake setup.
  const auto* file = static_cast<const std::string*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (!store || X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

// Owns one easy handle and one multi handle for the transport's whole life; the easy handle is
// reset and reconfigured for each request.
struct CurlTransport::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::mutex multiLock;  // guards `multi` against Abort from another thread
  std::atomic<bool> aborted{false};
  std::string extraCAFile;
  // libcurl writes its detailed failure text here; Configure clears it before each request so that
  // text from an earlier request is never reported.
  char errorText[CURL_ERROR_SIZE] = {};

  // State of the exchange in progress, read by the callbacks.
  struct Call {
    HttpResponseSink* sink = nullptr;
    Stream* body = nullptr;
    // The stream position when Perform began; OnSeek offsets are relative to it.
    std::int64_t bodyStart = 0;
    std::int64_t bodyLength = 0;
    // Counts the bytes handed to libcurl so far; OnSeek sets it back on a rewind.
    std::int64_t bodySent = 0;
    std::int64_t received = 0;
    bool gotStatus = false;
    int status = 0;          // of the latest answer
    std::string location;    // its Location header
    // Holds the effective address when the latest status line arrived, and is used to name who
    // sent a refused redirect.
    std::string answeredBy;  // the address it came from
    // Set when the sink's OnTransferTick asked to stop, so Perform reports an abort.
    bool cancelledByTick = false;
    std::exception_ptr error;  // thrown by the sink or the body stream
  } call;

  Impl() {
    GlobalInit();
    easy = curl_easy_init();
    multi = curl_multi_init();
    // Frees whichever handle was created, because the destructor does not run when the constructor
    // throws.
    if (!easy || !multi) {
      Cleanup();
      throw std::bad_alloc();
    }
    // An empty value means Configure adds no certificates beyond libcurl's default store.
    extraCAFile = BuildConfig::Value("Network", "CAFile");
  }
  ~Impl() { Cleanup(); }

  void Cleanup() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }

  // Called once per header line, including the status line of every answer on a redirect chain.
  // Returning fewer bytes than it was given makes libcurl stop the transfer, which is how a parked
  // error ends it.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const std::size_t bytes = size * count;
    // Once any callback has failed, every later call refuses, so the first exception is the one
    // Perform rethrows.
    if (self.call.error) return 0;
    try {
      std::string_view line(data, bytes);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        const auto space = line.find(' ');
        int status = 0;
        std::string_view reason;
        if (space != std::string_view::npos) {
          std::string_view rest = line.substr(space + 1);
          // The three characters after the first space form the code: "HTTP/1.1 301 Moved" gives
          // 301 with the reason "Moved", and "HTTP/2 200" gives 200 with an empty reason.
          status = std::atoi(std::string(rest.substr(0, 3)).c_str());
          if (rest.size() > 4) reason = rest.substr(4);
        }
        self.call.gotStatus = true;
        self.call.status = status;
        // A new status line starts a new answer, so a Location from an earlier hop must not carry
        // over.
        self.call.location.clear();
        char* from = nullptr;
        curl_easy_getinfo(self.easy, CURLINFO_EFFECTIVE_URL, &from);
        self.call.answeredBy = from ? from : "";
        self.call.sink->OnStatusLine(status, reason);
      } else if (!line.empty()) {
        // Location is kept for Perform's refused-redirect message; the blank line that ends a
        // header block never reaches this branch.
        if (EqualsIgnoreCase(HeaderName(line), "Location")) self.call.location = std::string(HeaderValue(line));
        self.call.sink->OnHeaderLine(line);
      }
    } catch (...) {
      self.call.error = std::current_exception();
      return 0;
    }
    return bytes;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    const std::size_t bytes = size * count;
    if (self.call.error) return 0;
    try {
      self.call.sink->OnBodyData(data, bytes);
      // received counts only the bytes the sink accepted without throwing.
      self.call.received += static_cast<std::int64_t>(bytes);
    } catch (...) {
      self.call.error = std::current_exception();
      return 0;  // libcurl stops with CURLE_WRITE_ERROR
    }
    return bytes;
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Impl*>(user);
    if (self.call.error) return CURL_READFUNC_ABORT;
    try {
      // Never asks for more than the declared BodyLength, so bytes past it in the stream are not
      // sent; for example, a 16384-byte buffer with 5000 bytes left asks for 5000.
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(size * count), self.call.bodyLength - self.call.bodySent));
      // Returning 0 tells libcurl the body is complete.
      if (want == 0) return 0;
      const std::size_t got = self.call.body->Read(buffer, want);
      // Returning 0 here would end the upload short of the length given in INFILESIZE. An early
      // end instead becomes an error that aborts the transfer and is rethrown by Perform.
      if (got == 0) throw EElHTTPSClientError("The request body ended before its declared length",
                                              HttpsErrorCodes::RequestFailed);
      self.call.bodySent += static_cast<std::int64_t>(got);
      return got;
    } catch (...) {
      self.call.error = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }

  // libcurl rewinds the body to send it again (a redirect, a dead kept-alive connection).
  static int OnSeek(void* user, curl_off_t offset, int origin) {
    auto& self = *static_cast<Impl*>(user);
    // Accepts only absolute positions within the body. Offset 0 seeks the stream back to
    // bodyStart, not to the stream's own start.
    if (origin != SEEK_SET || offset < 0 || offset > self.call.bodyLength) return CURL_SEEKFUNC_CANTSEEK;
    try {
      self.call.body->Seek(self.call.bodyStart + offset, SeekOrigin::Begin);
      self.call.bodySent = offset;
      return CURL_SEEKFUNC_OK;
    } catch (...) {
      // A failing Seek is reported as CANTSEEK rather than parked as an error.
      return CURL_SEEKFUNC_CANTSEEK;
    }
  }

  // Called repeatedly while the transfer runs; a non-zero return stops it with
  // CURLE_ABORTED_BY_CALLBACK. The sink sees the bytes sent and received so far, and can cancel by
  // returning false.
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& self = *static_cast<Impl*>(user);
    if (self.aborted.load() || self.call.error) return 1;
    try {
      if (!self.call.sink->OnTransferTick(self.call.bodySent, self.call.received)) {
        self.call.cancelledByTick = true;
        return 1;
      }
    } catch (...) {
      self.call.error = std::current_exception();
      return 1;
    }
    return 0;
  }

  // headers, connectTo and connectToList belong to Perform and must outlive Run, because libcurl
  // keeps pointers to the lists rather than copies.
  void Configure(const HttpExchange& exchange, SList& headers, std::string& connectTo, SList& connectToList) {
    // curl_easy_reset clears every option left by the previous request but keeps the handle's
    // caches, so each request starts from the same base.
    curl_easy_reset(easy);
    const auto& s = exchange.Settings;
    curl_easy_setopt(easy, CURLOPT_URL, exchange.Url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // What was asked over https never continues in clear (the body would follow the redirect).
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(exchange.Url) ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy, not even from the environment
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // Cleared so that FailureDetail and the debug log fall back to curl_easy_strerror when libcurl
    // writes nothing this time.
    errorText[0] = '\0';

    // Certificates are always checked; TLS 1.2 is the oldest protocol offered.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!extraCAFile.empty()) {
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCertificates);
      // libcurl receives a pointer to the member string, which lives as long as the Impl that owns
      // the handle.
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extraCAFile);
    }

    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     s.HTTPVersion == THTTPVersion::hvHTTP10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    // Without KeepAlive, each connection is closed after its request instead of being kept for
    // reuse.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, s.KeepAlive ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // An empty string offers every encoding libcurl supports and has libcurl decode the answer.
    if (s.UseCompression) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    if (s.MaxRedirections > 0) {
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(s.MaxRedirections));
      // Credentials stay with the host they were meant for (libcurl's default, stated here on purpose).
      curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }

    if (s.ConnectTimeoutMs > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, s.ConnectTimeoutMs);
    if (s.SocketTimeoutMs > 0) {
      // No byte in either direction for the whole time-out fails the request.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Moving less than 1 byte per second for the whole period fails with
      // CURLE_OPERATION_TIMEDOUT; for example, 30500 ms becomes 31 s.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (s.SocketTimeoutMs + 999) / 1000));
      // With no separate connect time-out, the socket time-out also bounds connecting.
      if (s.ConnectTimeoutMs <= 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, s.SocketTimeoutMs);
    }

    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    // SendBufferSize can only raise the 256 KB base, never lower it: a 4 MB setting is cut to the
    // 2 MB ceiling, and 64 KB stays at 256 KB.
    long uploadBuffer = std::clamp<long>(std::max<long>(s.SendBufferSize, kUploadBufferSize), kMinUploadBufferSize,
                                         kMaxUploadBufferSize);
    if (s.OutgoingSpeedLimit > 0) {
      curl_easy_setopt(easy, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(s.OutgoingSpeedLimit));
      // Smaller blocks keep a limited upload smooth instead of bursting.
      uploadBuffer = std::clamp<long>(static_cast<long>(std::min<std::int64_t>(s.OutgoingSpeedLimit / 4, uploadBuffer)),
                                      kMinUploadBufferSize, uploadBuffer);
    }
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBuffer);

    // Loopback names never reach a resolver.
    const std::string host = HostOf(exchange.Url);
    if (IsLoopbackName(host)) {
      connectTo = host + "::127.0.0.1:";
      Append(connectToList, connectTo);
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectToList.get());
    }

    // Method and body.
    const bool hasBody = exchange.Body != nullptr;
    // HEAD sends no body even when one is given.
    if (exchange.Method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.BodyLength));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
      // CURLOPT_UPLOAD alone makes libcurl send PUT, so any other method with a body, such as
      // POST, is named explicitly.
      if (exchange.Method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.Method.c_str());
    } else if (exchange.Method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      // A request with no body, other than GET or HEAD, is sent under its own method name.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, exchange.Method.c_str());
    }

    for (const auto& line : exchange.Headers) Append(headers, CurlHeaderLine(line));
    Append(headers, "Expect:");  // the body follows the headers at once
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Progress reporting must be switched on for OnProgress to run, and OnProgress is where Abort
    // and the sink's tick are checked while data flows.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  }

  // Drives the transfer; returns its result, or CURLE_ABORTED_BY_CALLBACK when stopped here.
  CURLcode Run() {
    // The multi pointer is read under the same lock that Abort and CloseConnections take.
    CURLM* m = nullptr;
    {
      std::lock_guard lock(multiLock);
      m = multi;
    }
    // A failure to add the handle is reported as CURLE_FAILED_INIT, with nothing run.
    if (curl_multi_add_handle(m, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      const CURLMcode rc = curl_multi_perform(m, &running);
      if (rc != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      // Drains every queued message; only the completion of this transport's easy handle ends the
      // loop.
      while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      // The flag is checked both before and after the wait, so an Abort at either point ends the
      // loop without another poll; curl_multi_wakeup makes a poll already under way return early.
      if (aborted.load()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(m, nullptr, 0, kPollMilliseconds, nullptr);
      if (aborted.load()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
    }
    // The easy handle leaves the multi handle whatever the outcome, so the next Perform can add it
    // again.
    curl_multi_remove_handle(m, easy);
    return result;
  }

  // "host:port" of the address the request last went to (after redirects).
  std::string LastHostAndPort(const std::string& requested) {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    // The effective address reflects the redirects followed so far; when libcurl has none, the
    // requested address is used.
    return HostAndPortOf(effective && *effective ? std::string(effective) : requested);
  }

  // Returns the system error number libcurl saved for its last failed socket call, or 0 if there
  // is none.
  long OsErrno() {
    long value = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &value);
    return value;
  }

  // Which host the failure concerns and why, in plain words.
  std::string FailureDetail(CURLcode result, bool connected, const HttpExchange& exchange) {
    const std::string where = LastHostAndPort(exchange.Url);
    const auto& s = exchange.Settings;
    switch (result) {
      case CURLE_COULDNT_RESOLVE_HOST: {
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        return "could not find the host " + HostOf(effective && *effective ? effective : exchange.Url) +
               " (name not found)";
      }
      case CURLE_COULDNT_CONNECT:
        return "could not connect to " + where + " (" + SocketReason(OsErrno(), "no connection") + ")";
      case CURLE_OPERATION_TIMEDOUT:
        // connected separates a time-out while connecting from a later stall; as in Configure, the
        // connect limit falls back to the socket time-out.
        if (!connected)
          return "could not connect to " + where + " (no answer within " +
                 Seconds(s.ConnectTimeoutMs > 0 ? s.ConnectTimeoutMs : s.SocketTimeoutMs) + ", time-out)";
        return "no data from " + where + " for " + Seconds(s.SocketTimeoutMs) + " (time-out)";
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_ENGINE_INITFAILED:
        return "could not set up a secure connection with " + where + " (" + CurlDetail(errorText, result) + ")";
      case CURLE_GOT_NOTHING:
        return where + " closed the connection without answering";
      case CURLE_PARTIAL_FILE:
        return "the answer from " + where + " ended early (connection closed)";
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
        return "the connection to " + where + " broke (" + SocketReason(OsErrno(), "connection closed") + ")";
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return "the answer from " + where + " could not be read (not an HTTP answer)";
      case CURLE_BAD_CONTENT_ENCODING:
        return "the answer from " + where + " could not be read (bad compression)";
      default:
        if (IsCertificateFailure(result))
          return "the certificate of " + where + " is not trusted (" + CurlDetail(errorText, result) + ")";
        // Any other code keeps libcurl's own wording after the host and port.
        return where + " (" + CurlDetail(errorText, result) + ")";
    }
  }

  // True when there is any sign that the request reached a connection.
  bool Connected() {
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    long requestSize = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestSize);
    // A request that went out used a connection, new or kept alive.
    return call.gotStatus || call.bodySent > 0 || requestSize > 0 || connectTime > 0;
  }
};

CurlTransport::CurlTransport() : impl_(std::make_unique<Impl>()) {}

CurlTransport::~CurlTransport() = default;

void CurlTransport::Perform(const HttpExchange& exchange, HttpResponseSink& sink) {
  Impl& self = *impl_;
  // Clears an Abort left over from the previous request so it does not stop this one.
  self.aborted = false;
  // Every field is reset, so nothing from the last exchange reaches the callbacks.
  self.call = Impl::Call{};
  self.call.sink = &sink;
  self.call.body = exchange.Body;
  self.call.bodyLength = exchange.Body ? exchange.BodyLength : 0;
  // Remembering the starting position lets OnSeek rewind to where the body began rather than to
  // the stream's offset 0.
  if (exchange.Body) self.call.bodyStart = exchange.Body->Position();

  // These lists live here until Run returns, because libcurl keeps pointers to them.
  SList headers;
  SList connectToList;
  std::string connectTo;
  self.Configure(exchange, headers, connectTo, connectToList);
  const CURLcode result = self.Run();

  // An exception from the sink or the body stream takes precedence over libcurl's result, since
  // that result only reflects the callback refusing.
  if (self.call.error) std::rethrow_exception(self.call.error);
  if (result == CURLE_OK) return;

  const int code = static_cast<int>(result);
  StorageLog()->debug("libcurl error {} ({})", code, self.errorText[0] ? self.errorText : curl_easy_strerror(result));
  // Abort, a cancelling tick and a stop from the progress callback all report RequestAborted,
  // before any host detail is built.
  if (self.aborted.load() || self.call.cancelledByTick || result == CURLE_ABORTED_BY_CALLBACK)
    throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
  // A refused redirect leaves the 3xx status and its Location from the last header callback.
  const bool redirected = self.call.status >= 300 && self.call.status < 400 && !self.call.location.empty();
  // CURLOPT_REDIR_PROTOCOLS_STR makes libcurl refuse a hop to a disallowed scheme with
  // CURLE_UNSUPPORTED_PROTOCOL; for example, an https request sent to an "http:" Location is
  // called "unencrypted". The Location is shown without its query.
  if (result == CURLE_UNSUPPORTED_PROTOCOL && redirected) {
    const bool toPlain = IsHttps(exchange.Url) && StartsWithIgnoreCase(self.call.location, "http:");
    throw EElHTTPSClientError("Redirect refused: " + HostAndPortOf(self.call.answeredBy) + " sent the request to the " +
                                  (toPlain ? "unencrypted" : "unsupported") + " address " +
                                  WithoutQuery(self.call.location),
                              HttpsErrorCodes::RequestFailed, code);
  }
  const bool connected = self.Connected();
  const std::string detail = self.FailureDetail(result, connected, exchange);
  if (IsCertificateFailure(result)) throw EElHTTPSConnectionShutdownError::CertificateRejected(code, detail);
  if (IsConnectFailure(result)) throw EElHTTPSConnectionShutdownError::ConnectionFailed(code, detail);
  // An unsupported protocol without a redirect counts as a broken exchange, and is reported as
  // lost only when a connection was used.
  if (IsTransferFailure(result) || result == CURLE_OPERATION_TIMEDOUT ||
      (result == CURLE_UNSUPPORTED_PROTOCOL && connected)) {
    if (connected) throw EElHTTPSConnectionShutdownError::ConnectionLost(code, detail);
    throw EElHTTPSConnectionShutdownError::ConnectionFailed(code, detail);
  }
  // Any other code becomes a general client error that carries libcurl's numeric code.
  throw EElHTTPSClientError(WithDetail("HTTP request failed due to error " + std::to_string(code), detail),
                            HttpsErrorCodes::RequestFailed, code);
}

// May be called from another thread. The flag is set before taking the lock so that Run and
// OnProgress both see it, and the wakeup cuts short a poll already under way.
void CurlTransport::Abort() {
  impl_->aborted = true;
  std::lock_guard lock(impl_->multiLock);
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

// Drops the cached connections by replacing the multi handle; if a new handle cannot be made, the
// old one and its connections stay.
void CurlTransport::CloseConnections() {
  // The connection cache lives in the multi handle; a fresh one starts with no connections.
  CURLM* fresh = curl_multi_init();
  if (!fresh) return;
  std::lock_guard lock(impl_->multiLock);
  curl_multi_cleanup(impl_->multi);
  impl_->multi = fresh;
}

}  // namespace vandrel
