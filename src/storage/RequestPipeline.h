#pragma once
// One request through TElHTTPSClient, repeated while it fails for a passing reason: a connection
// lost mid-way (100363), or an answer the client's classifier calls worth a retry (by default 429,
// 500, 502, 503 and 504). Every attempt is rebuilt and signed afresh; the body is rewound from
// its source, and a body that cannot be rewound is sent once. A request that is not idempotent is
// repeated only where the classifier says the service makes it safe. A 401 the classifier marks
// for a refresh calls the refresh hook once and repeats at once. Waits follow the server's
// Retry-After, else RetryPolicy's backoff; Abort or the cancel flag wakes a wait at once and the
// request fails with the interruption error (129042).
//
// When no more attempts are left the caller gets the last failure: the transport's exception as it
// was raised, or the last answer with the service's error decoded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/HTTPSClient.h"
#include "storage/RetryPolicy.h"
#include "storage/Stream.h"

namespace vandrel {

// What to send; the same description serves every attempt.
struct PipelineRequest {
  std::string Method = "GET";
  std::string Url;                   // absolute address
  std::vector<std::string> Headers;  // extra lines "Name: value"
  std::string ContentType;
  Stream* Body = nullptr;            // not owned; sent from its position when Send is called
  std::int64_t BodyLength = -1;      // bytes of Body to send; -1 = the rest of it
  bool Rewindable = true;            // false: the body can be read once only (a pipe, a socket)
  bool Idempotent = true;            // false: repeated only where the classifier says it is safe
  Stream* Output = nullptr;          // not owned; where a successful answer's body goes
  // How the log names the address; empty: Url without its query. A pre-authenticated address
  // that carries its secret in the path is named by what it is instead.
  std::string LogName;
};

// An answer as the classifier and the caller see it. Body holds the answer's body when the
// request has no Output, and always for an error answer (status 400 or above).
struct PipelineAnswer {
  int Status = 0;
  std::string Reason;
  std::vector<std::string> Headers;
  std::string Body;

  std::string Header(std::string_view name) const;  // first of that name, trimmed; empty when absent
};

// The service's own error, read from an error answer.
struct ServiceError {
  std::string Code;     // e.g. "SlowDown", "path/not_found"
  std::string Message;  // the service's text
};

enum class FailureAction {
  Final,               // hand the answer to the caller
  Retry,               // a passing failure: wait and repeat
  RefreshCredentials,  // renew the token once and repeat
};

struct FailureVerdict {
  FailureAction Action = FailureAction::Final;
  // Set where the service guarantees a repeat does no harm for a non-idempotent request
  // (e.g. the request was refused before it was carried out).
  bool SafeToRepeat = false;
  ServiceError Error;
};

// The statuses worth a retry on every service: 429, 500, 502, 503, 504.
bool IsTransientStatus(int status);
// What a classifier answers when it knows nothing about the service: retry the transient statuses,
// every other error answer is final.
FailureVerdict DefaultVerdict(const PipelineAnswer& answer);

struct PipelineResult {
  PipelineAnswer Answer;
  ServiceError Error;  // decoded when Answer.Status >= 400
  int Attempts = 0;    // sends made, the refresh repeat included

  bool Succeeded() const { return Answer.Status > 0 && Answer.Status < 400; }
};

class RequestPipeline {
 public:
  // Signs one attempt: called with the final header list of every attempt, after every other
  // header is in place, so a repeat carries a fresh date and the token in use at that moment.
  using Signer = std::function<void(TElHTTPPreparedRequest& request)>;
  // Reads an error answer (status 400 or above) and decides what to do.
  using Classifier = std::function<FailureVerdict(const PipelineAnswer& answer)>;
  // Renews the credentials after a 401 marked for it; throws when it cannot.
  using CredentialsRefresher = std::function<void()>;

  explicit RequestPipeline(TElHTTPSClient& client, RetryPolicy policy = RetryPolicy::FromSettings());
  RequestPipeline(const RequestPipeline&) = delete;
  RequestPipeline& operator=(const RequestPipeline&) = delete;

  Signer Sign;                         // none: the request goes unsigned
  Classifier Classify = DefaultVerdict;
  CredentialsRefresher RefreshCredentials;  // none: a 401 is final
  // Called on every attempt once RequestParameters hold the request's own values and just before
  // it is sent; a client adds here what it keeps in the parameters, as they are cleared per attempt.
  std::function<void(TElHTTPRequestParams& params)> PrepareAttempt;
  // Polled while a request runs and while waiting; true stops the request.
  const std::atomic<bool>* CancelFlag = nullptr;
  // Told before each wait for a repeat: the attempt that failed (1 = the first) and the wait.
  std::function<void(int failedAttempt, std::chrono::milliseconds wait)> OnRetryWait;

  // Sends the request until it succeeds, fails for good or runs out of attempts. Transport
  // failures that are not repeated are rethrown; cancellation raises EElDataStorageError 129042.
  PipelineResult Send(const PipelineRequest& request);

  // Stops the request in progress or the wait before its next attempt; safe from any thread.
  // The client's own Abort does the same.
  void Abort() { client_.Abort(); }

  const RetryPolicy& Policy() const { return policy_; }
  // A signer for the services that take an OAuth bearer: "Authorization: Bearer <token()>", the
  // token asked for on each attempt so a refreshed one is used at once.
  static Signer BearerSigner(std::function<std::string()> token);
  TElHTTPSClient& Client() { return client_; }

 private:
  bool Cancelled(std::uint64_t abortsAtStart) const;
  // Waits `delay`; false as soon as the request is cancelled.
  bool Wait(std::chrono::milliseconds delay, std::uint64_t abortsAtStart);

  TElHTTPSClient& client_;
  RetryPolicy policy_;
  std::mt19937 random_;
};

}  // namespace vandrel
