/*
 * Runs a small HTTP server on the loopback address that waits for one OAuth redirect and hands its
 * outcome to waiting threads. The constructor binds the port on the calling thread, so a bind
 * failure raises at once, then runs the accept loop on a thread of its own. Each request reaches
 * Impl::Serve, which checks the path and state and passes an accepted answer to End. End is the
 * one place the shared result leaves Waiting, under the mutex, waking Wait and WaitFor. Cancel
 * also goes through End, so the first of a redirect or a cancel wins.
 */
#include "storage/OAuthLoopbackListener.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "storage/PercentEncoding.h"
#include "storage/StorageLog.h"
#include "store/BuildConfig.h"

namespace vandrel {
namespace {

// Only the IPv4 loopback is bound, while the redirect address given to services names localhost
// (see RedirectUriFor).
constexpr const char* kLoopbackAddress = "127.0.0.1";
// Used by ConfiguredPort when the build configuration has no [OAuth] RedirectPort.
constexpr int kDefaultRedirectPort = 8099;

// The pages the browser shows; the look of the program's other web pages.
std::string Page(const std::string& heading, const std::string& text) {
  // heading and text are inserted as given, so callers escape any text that comes from the
  // request, as RefusedByServicePage does.
  return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>"
         "<title>Vandrel Backup</title><style>"
         "body{font-family:Verdana,Arial,Helvetica,sans-serif;font-size:100%;line-height:1.4;"
         "background:#fff;margin:0;padding:0;color:#000}"
         "h1,p{font-family:'Open Sans',Arial;color:#fff;margin-bottom:20px}"
         "h1{font-size:22px;font-weight:bold}p{font-size:16px}"
         ".center{position:absolute;top:25%;left:33%;width:30%;padding:10px;text-align:center;"
         "background-color:#006EBD}"
         "</style></head><body><div class=\"container\"><div class=\"center\"><h1>" +
         heading + "</h1><p><br/>" + text + "</p></div></div></body></html>";
}

// Replaces the five characters that are special in HTML text and attributes, so "a<b" becomes
// "a&lt;b"; every other byte, including non-ASCII ones, is copied unchanged.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Built once on first use and then shared; a function-local static is initialised thread-safely,
// so concurrent connection threads may call this.
const std::string& AuthorizedPage() {
  static const std::string page =
      Page("Vandrel Backup succesfully authorized", "You can now close this browser window.");
  return page;
}

std::string RefusedByServicePage(const OAuthRedirect& redirect) {
  // Error and description come from the redirect's query, so they are escaped before they go into
  // the page.
  std::string text = "The service did not authorize Vandrel Backup (" + EscapeHtml(redirect.Error) + ").";
  if (!redirect.ErrorDescription.empty()) text += "<br/>" + EscapeHtml(redirect.ErrorDescription);
  return Page("Vandrel Backup was not authorized", text + "<br/>You can now close this browser window.");
}

const std::string& NoLongerWaitingPage() {
  static const std::string page =
      Page("Vandrel Backup is no longer waiting",
           "The authorization was cancelled in the program, so this answer was not used. You can now close "
           "this browser window.");
  return page;
}

const std::string& UnexpectedAnswerPage() {
  static const std::string page =
      Page("Vandrel Backup is still waiting",
           "This answer does not belong to the authorization Vandrel Backup is waiting for, so it was "
           "ignored. Go back to the program and start the authorization again if it does not finish.");
  return page;
}

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // An empty secret never matches, and a length mismatch returns early, so timing can reveal only
  // the length.
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char difference = 0;
  // ORs the XOR of every byte pair, so the loop always covers the full length whatever the first
  // differing position; "ab" against "ac" ends with difference 0x01.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Why `port` on the loopback address cannot be bound: the system's error number of a bind tried
// the way the server tries it.
int BindError(int port) {
  // A probe socket used only to learn errno after the server's own bind failed, since the library
  // reports just success or failure.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  if (probe < 0) return errno;
  const int yes = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLoopbackAddress, &address.sin_addr);
  int error = 0;
  // Stays 0 when the probe binds, for example if the port was freed in between; the caller then
  // reports "unknown error".
  if (::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) error = errno;
  ::close(probe);
  return error;
}

}  // namespace

std::string OAuthRedirect::RequestLine() const {
  std::string query;
  // Empty values are left out; the first parameter gets "?" and the rest "&". Code "a b" with
  // State "s1" gives "GET /?code=a%20b&state=s1 HTTP/1.1".
  const auto add = [&query](const char* name, const std::string& value) {
    if (value.empty()) return;
    query += (query.empty() ? "?" : "&") + std::string(name) + "=" + PercentEncode(value);
  };
  switch (Outcome) {
    case TOutcome::Code:
      add("code", Code);
      break;
    case TOutcome::ServiceError:
      add("error", Error);
      add("error_description", ErrorDescription);
      add("error_uri", ErrorUri);
      break;
    default:
      // Waiting and Cancelled carry nothing to forward, so they yield an empty line.
      return {};
  }
  add("state", State);
  return "GET /" + query + " HTTP/1.1";
}

// Shared by the owner's threads and the server's connection threads; held through a unique_ptr so
// the handler and the server thread can capture a pointer that does not move.
struct OAuthLoopbackListener::Impl {
  std::string expectedState;
  std::string path;
  DoneFunc onDone;
  httplib::Server server;
  std::thread thread;
  // Set after listen_after_bind returns, even when it returns at once; Stop reads it so it never
  // waits for a loop that will not run.
  std::atomic<bool> finished{false};  // the server's loop has returned
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable ended;
  // Starts as Waiting; only End changes it, and only while it is still Waiting.
  OAuthRedirect result;

  void Serve(const httplib::Request& request, httplib::Response& response);
  // Records how the wait ended and tells the waiters; false when it had already ended.
  bool End(OAuthRedirect outcome);
};

bool OAuthLoopbackListener::Impl::End(OAuthRedirect outcome) {
  {
    const std::lock_guard lock(mutex);
    // The first outcome is kept; a later redirect or cancel returns false and leaves result
    // untouched.
    if (result.Outcome != OAuthRedirect::TOutcome::Waiting) return false;
    result = outcome;
  }
  // Notified and onDone called outside the lock, so onDone may call Result or Cancel without
  // deadlocking.
  ended.notify_all();
  if (onDone) onDone(outcome);
  return true;
}

void OAuthLoopbackListener::Impl::Serve(const httplib::Request& request, httplib::Response& response) {
  // Nothing here is to be kept by the browser or passed on to another site.
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  // Any other path, such as the browser's icon request, gets 404 before the result is read or
  // changed.
  if (request.path != path) {
    response.status = 404;
    response.set_content("Not found", "text/plain");
    return;
  }
  {
    const std::lock_guard lock(mutex);
    // Once the wait has ended, each request to the path gets the stored outcome's page instead of
    // being parsed again, so a reload shows the same answer.
    switch (result.Outcome) {
      case OAuthRedirect::TOutcome::Waiting: break;
      case OAuthRedirect::TOutcome::ServiceError:
        response.set_content(RefusedByServicePage(result), "text/html; charset=utf-8");
        return;
      case OAuthRedirect::TOutcome::Cancelled:
        response.set_content(NoLongerWaitingPage(), "text/html; charset=utf-8");
        return;
      case OAuthRedirect::TOutcome::Code:  // later requests of the browser change nothing
        response.set_content(AuthorizedPage(), "text/html; charset=utf-8");
        return;
    }
  }
  // A parameter repeated in the query is refused, so it is never a question which of two values
  // counts.
  const auto once = [&request](const char* name) { return request.get_param_value_count(name) <= 1; };
  const bool wellFormed = once("code") && once("state") && once("error") && once("error_description");
  // Accepted only when the state matches and either an error parameter or a non-empty code is
  // present; "?state=s" with neither gets 400 and the wait goes on.
  if (!wellFormed || !request.has_param("state") || !SameSecret(request.get_param_value("state"), expectedState) ||
      (!request.has_param("error") && request.get_param_value("code").empty())) {
    // Anything on the machine can reach the port: an answer not carrying this sign-in's state
    // is not taken, and the real one may still come.
    StorageLog()->warn("OAuthLoopbackListener: a redirect without the expected state or code was refused");
    response.status = 400;
    response.set_content(UnexpectedAnswerPage(), "text/html; charset=utf-8");
    return;
  }
  OAuthRedirect caught;
  caught.State = request.get_param_value("state");
  if (request.has_param("error")) {
    caught.Outcome = OAuthRedirect::TOutcome::ServiceError;
    caught.Error = request.get_param_value("error");
    caught.ErrorDescription = request.get_param_value("error_description");
    caught.ErrorUri = request.get_param_value("error_uri");
    StorageLog()->info("OAuthLoopbackListener: the service refused the authorization ({})", caught.Error);
  } else {
    caught.Outcome = OAuthRedirect::TOutcome::Code;
    caught.Code = request.get_param_value("code");
  }
  // The page is built before End takes caught by move.
  const std::string page = caught.Outcome == OAuthRedirect::TOutcome::Code ? AuthorizedPage()
                                                                           : RefusedByServicePage(caught);
  // Two redirects at the same moment: the first one ended the wait, the second gets its page.
  if (!End(std::move(caught))) return Serve(request, response);
  response.set_content(page, "text/html; charset=utf-8");
}

int OAuthLoopbackListener::ConfiguredPort() {
  return static_cast<int>(BuildConfig::Integer("OAuth", "RedirectPort", kDefaultRedirectPort));
}

std::string OAuthLoopbackListener::RedirectUriFor(int port, const std::string& path) {
  return "http://localhost:" + std::to_string(port) + (path == "/" ? std::string() : path);
}

OAuthLoopbackListener::OAuthLoopbackListener(std::string expectedState, int port, std::string path, DoneFunc onDone)
    : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
  // Checked before anything is bound, so no listener exists that SameSecret could never satisfy.
  if (expectedState.empty()) throw std::invalid_argument("OAuthLoopbackListener: the sign-in needs a state");
  // Negative selects the configured port; 0 stays 0 and later lets the system pick a free port.
  if (port < 0) port = ConfiguredPort();
  impl_->expectedState = std::move(expectedState);
  impl_->path = path_;
  impl_->onDone = std::move(onDone);

  httplib::Server& server = impl_->server;
  // One request per connection, and a browser's idle pre-opened connection is let go soon, so
  // that stopping never waits long for a connection thread.
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(2, 0);
  // Caps request bodies at 64 KiB; a redirect carries everything in its query.
  server.set_payload_max_length(64 * 1024);
  // The server library's default also sets SO_REUSEPORT, which would let a second listener share
  // the port and take some of the redirects; only a quick restart after TIME_WAIT is wanted.
  server.set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Every GET reaches Serve, which does its own path check; Stop joins the server thread before
  // Impl is destroyed.
  server.Get(".*", [impl = impl_.get()](const httplib::Request& q, httplib::Response& r) { impl->Serve(q, r); });

  // For 0, bind_to_any_port returns the chosen port, or a non-positive value on failure, and that
  // is stored for Port and RedirectUri; otherwise the requested port is stored before binding.
  const bool bound = port == 0 ? (impl_->port = server.bind_to_any_port(kLoopbackAddress)) > 0
                               : server.bind_to_port(kLoopbackAddress, impl_->port = port);
  if (!bound) {
    // Binds again with a probe to get an error number for the message and the exception;
    // EADDRINUSE gets its own wording.
    const int error = BindError(port);
    const std::string where = "port " + std::to_string(port) + " on " + kLoopbackAddress;
    throw EElOAuthListenerError(
        error == EADDRINUSE
            ? "The authorization cannot be received: " + where + " is already in use by another program"
            : "The authorization cannot be received: " + where + " cannot be opened (" +
                  (error ? std::strerror(error) : "unknown error") + ")",
        port, error);
  }
  // Binding already happened above; only the accept loop runs here, and finished is set when it
  // ends.
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->finished = true;
  });
}

OAuthLoopbackListener::~OAuthLoopbackListener() { Stop(); }

int OAuthLoopbackListener::Port() const { return impl_->port; }

// The predicate covers spurious wakeups and an outcome set before the call; the result is copied
// under the lock.
OAuthRedirect OAuthLoopbackListener::Wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->ended.wait(lock, [this] { return impl_->result.Outcome != OAuthRedirect::TOutcome::Waiting; });
  return impl_->result;
}

OAuthRedirect OAuthLoopbackListener::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // On timeout the predicate is still false and the returned copy shows Waiting.
  impl_->ended.wait_for(lock, limit, [this] { return impl_->result.Outcome != OAuthRedirect::TOutcome::Waiting; });
  return impl_->result;
}

OAuthRedirect OAuthLoopbackListener::Result() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->result;
}

// Goes through End, so a cancel after a code or service error changes nothing; when it does end
// the wait, onDone runs on this thread.
void OAuthLoopbackListener::Cancel() {
  OAuthRedirect cancelled;
  cancelled.Outcome = OAuthRedirect::TOutcome::Cancelled;
  impl_->End(std::move(cancelled));
}

void OAuthLoopbackListener::Stop() {
  // A second Stop, or the destructor after Stop, finds the thread joined and returns.
  if (!impl_->thread.joinable()) return;
  // The server can be stopped only once its loop runs.
  while (!impl_->finished && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_->server.stop();
  impl_->thread.join();
}

}  // namespace vandrel
