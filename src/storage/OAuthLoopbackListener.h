#pragma once
// The loopback end of a browser sign-in: a small HTTP server on 127.0.0.1 only (never another
// interface), on the [OAuth] RedirectPort, to which the service sends the browser back after the
// user's consent. It takes "code", "state", "error" and "error_description" by name from the
// query of the redirect path; an answer whose state is missing or not the one of this sign-in is
// refused with an error page and the wait goes on (anything on the machine can reach the port);
// an answer carrying the service's "error" ends the wait with it. Other paths (the browser's icon
// request) get 404 and never touch what was caught. The browser is told in a small page that it
// may close the tab. The authorization dialog and the command line use it alike; no Qt here.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "storage/StormcaskError.h"

namespace vandrel {

namespace OAuthListenerErrorCodes {
inline constexpr int PortUnavailable = 174090;  // the redirect port could not be opened
}  // namespace OAuthListenerErrorCodes

// The listener could not open its port. The message names the port and why in plain words;
// SupplementaryCode is the system's error number.
class EElOAuthListenerError : public EStormcaskError {
 public:
  EElOAuthListenerError(const std::string& message, int port, int systemError)
      : EStormcaskError(message, OAuthListenerErrorCodes::PortUnavailable, systemError), port_(port) {}
  int Port() const noexcept { return port_; }

 private:
  int port_;
};

// What the browser brought back, or why the wait ended without it.
struct OAuthRedirect {
  enum class TOutcome {
    Waiting,       // nothing accepted yet
    Code,          // `Code` holds the authorization code
    ServiceError,  // the service answered "error" (`Error`, `ErrorDescription`, `ErrorUri`)
    Cancelled,     // Cancel() ended the wait
  };
  TOutcome Outcome = TOutcome::Waiting;
  std::string Code;
  std::string State;
  std::string Error;
  std::string ErrorDescription;
  std::string ErrorUri;

  // The redirect as the one captured request line the OAuth client takes
  // ("GET /?code=...&state=... HTTP/1.1", values percent-encoded), so the client checks the
  // state again and turns a service error into its own error class. Empty while Waiting or
  // after a cancel.
  std::string RequestLine() const;
};

class OAuthLoopbackListener {
 public:
  using DoneFunc = std::function<void(const OAuthRedirect&)>;

  // Binds 127.0.0.1:`port` and starts serving `path`. A negative port means the [OAuth]
  // RedirectPort setting; 0 takes any free port (tests). `expectedState` is the random state the
  // authorization address carries; it must not be empty. `onDone` runs once when the wait ends
  // (code, service error or cancel), on a listener thread or on the thread that cancels; it must
  // not destroy the listener. A port that cannot be opened raises EElOAuthListenerError.
  explicit OAuthLoopbackListener(std::string expectedState, int port = -1, std::string path = "/",
                                 DoneFunc onDone = {});
  // Stops serving and joins the listener's threads.
  ~OAuthLoopbackListener();
  OAuthLoopbackListener(const OAuthLoopbackListener&) = delete;
  OAuthLoopbackListener& operator=(const OAuthLoopbackListener&) = delete;

  // The [OAuth] RedirectPort setting.
  static int ConfiguredPort();
  // The redirect address registered with the services for `port`: "http://localhost:<port>"
  // (with the path appended when it is not "/").
  static std::string RedirectUriFor(int port, const std::string& path = "/");

  int Port() const;
  std::string RedirectUri() const { return RedirectUriFor(Port(), path_); }

  // Blocks until the wait ends; the outcome is never Waiting.
  OAuthRedirect Wait();
  // As Wait, but gives up after `limit` (outcome Waiting then).
  OAuthRedirect WaitFor(std::chrono::milliseconds limit);
  // What was caught so far.
  OAuthRedirect Result() const;

  // Ends the wait at once with Cancelled; nothing once the wait has ended. Any thread (not a
  // signal handler).
  void Cancel();
  // Stops answering and joins the listener's threads; the outcome stays as it is. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel
