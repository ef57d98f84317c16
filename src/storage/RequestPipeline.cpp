/*
 * Sends one request through the HTTPS client as a loop of attempts, and after each failure decides
 * whether to repeat, refresh credentials once or hand back the result. ClientStateGuard saves the
 * client's output stream and hooks and restores them however Send ends. While Send runs, the
 * request's own hooks call the caller's hooks first, then sign each prepared request and turn
 * cancellation into a transfer cancel. AnswerBodyStream sends each attempt's answer body to the
 * caller's Output or to the answer's Body. Cancellation means the cancel flag is set or the
 * client's abort count has changed since Send began, and the waits between attempts are checked
 * against the same test.
 */
#include "storage/RequestPipeline.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "storage/HeaderLines.h"
#include "storage/StorageLog.h"
#include "storage/StormcaskError.h"

namespace vandrel {
namespace {

constexpr int InterruptedCode = 129042;

// Where the client writes an answer's body during one attempt: the caller's Output for a
// successful answer, the answer's Body for an error answer or when there is no Output.
class AnswerBodyStream : public Stream {
 public:
  // Holds references to the client and to one attempt's answer, so it must not outlive the attempt
  // it was made for.
  AnswerBodyStream(const TElHTTPSClient& client, Stream* output, PipelineAnswer& answer)
      : client_(client), output_(output), answer_(answer) {}

  std::size_t Read(void*, std::size_t) override { return 0; }
  // The status is read on every write, so once the status line is in, each block is routed by it:
  // below 400 to Output when there is one, otherwise into Body. This keeps an error body in memory
  // for the classifier and keeps it out of the caller's file.
  std::size_t Write(const void* buffer, std::size_t count) override {
    if (output_ && client_.StatusCode() < 400) {
      output_->WriteBuffer(buffer, count);
      wroteOutput_ = true;
    } else {
      answer_.Body.append(static_cast<const char*>(buffer), count);
    }
    written_ += std::int64_t(count);
    return count;
  }
  // Only a zero move from the current position or the end is answered, with the byte count written
  // so far, which is enough for a position query. Any real move throws.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (offset == 0 && origin != SeekOrigin::Begin) return written_;
    throw EStreamError("An answer body cannot seek");
  }
  // Send uses this to learn whether the caller's Output must be rewound and cut before a repeat.
  bool WroteOutput() const { return wroteOutput_; }

 private:
  const TElHTTPSClient& client_;
  Stream* output_;
  PipelineAnswer& answer_;
  std::int64_t written_ = 0;
  bool wroteOutput_ = false;
};

// The stream's position, or nothing when it cannot seek.
std::optional<std::int64_t> PositionOf(Stream* stream) {
  // An empty result makes Send treat the stream as one it cannot rewind.
  if (!stream) return std::nullopt;
  try {
    return stream->Position();
  } catch (const EStreamError&) {
    return std::nullopt;
  }
}

// Puts the client's hooks and output back as the caller had them, whatever happens.
class ClientStateGuard {
 public:
  // The output pointer and both hooks are copied at construction. The destructor puts them back
  // even when Send throws, so the lambdas that capture Send's locals by reference never stay on
  // the client.
  explicit ClientStateGuard(TElHTTPSClient& client)
      : client_(client),
        output_(client.OutputStream),
        prepared_(client.OnPreparedHeaders),
        progress_(client.OnTransferProgress) {}
  ~ClientStateGuard() {
    client_.OutputStream = output_;
    client_.OnPreparedHeaders = std::move(prepared_);
    client_.OnTransferProgress = std::move(progress_);
  }
  ClientStateGuard(const ClientStateGuard&) = delete;
  ClientStateGuard& operator=(const ClientStateGuard&) = delete;

  const decltype(TElHTTPSClient::OnPreparedHeaders)& Prepared() const { return prepared_; }
  const decltype(TElHTTPSClient::OnTransferProgress)& Progress() const { return progress_; }

  // Gives the client the caller's hooks back for as long as it lives, then this request's again.
  class Suspended {
   public:
    // std::exchange puts copies of the caller's hooks on the client and keeps this request's
    // hooks. The destructor reinstalls them, so signing resumes after the refresh.
    explicit Suspended(const ClientStateGuard& guard)
        : client_(guard.client_),
          prepared_(std::exchange(client_.OnPreparedHeaders, guard.prepared_)),
          progress_(std::exchange(client_.OnTransferProgress, guard.progress_)) {}
    ~Suspended() {
      client_.OnPreparedHeaders = std::move(prepared_);
      client_.OnTransferProgress = std::move(progress_);
    }
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

   private:
    TElHTTPSClient& client_;
    decltype(TElHTTPSClient::OnPreparedHeaders) prepared_;
    decltype(TElHTTPSClient::OnTransferProgress) progress_;
  };

 private:
  TElHTTPSClient& client_;
  Stream* output_;
  decltype(TElHTTPSClient::OnPreparedHeaders) prepared_;
  decltype(TElHTTPSClient::OnTransferProgress) progress_;
};

}  // namespace

std::string PipelineAnswer::Header(std::string_view name) const { return HeaderOf(Headers, name); }

bool IsTransientStatus(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

FailureVerdict DefaultVerdict(const PipelineAnswer& answer) {
  FailureVerdict verdict;
  if (IsTransientStatus(answer.Status)) verdict.Action = FailureAction::Retry;
  return verdict;
}

// The engine is seeded once and shared by every Send on this pipeline, so the jitter differs from
// request to request.
RequestPipeline::RequestPipeline(TElHTTPSClient& client, RetryPolicy policy)
    : client_(client), policy_(policy), random_(std::random_device{}()) {}

RequestPipeline::Signer RequestPipeline::BearerSigner(std::function<std::string()> token) {
  // token() is called on every signed attempt, not once when the signer is made.
  return [token = std::move(token)](TElHTTPPreparedRequest& request) {
    request.Headers.push_back("Authorization: Bearer " + token());
  };
}

bool RequestPipeline::Cancelled(std::uint64_t abortsAtStart) const {
  // The abort count is compared with its value at the start of Send, so an Abort that came before
  // this request does not cancel it.
  return (CancelFlag && CancelFlag->load()) || client_.AbortCount() != abortsAtStart;
}

bool RequestPipeline::Wait(std::chrono::milliseconds delay, std::uint64_t abortsAtStart) {
  // Abort wakes the wait itself; the cancel flag cannot, so it is looked at every few milliseconds.
  constexpr std::chrono::milliseconds slice{10};
  // For example, a 25 ms delay is waited as 10, 10 and 5 ms, with the cancel test before each
  // slice. The wait also ends early when WaitUnlessAborted reports an abort.
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    if (Cancelled(abortsAtStart)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    if (!client_.WaitUnlessAborted(std::min(left, slice), abortsAtStart)) return false;
  }
}

PipelineResult RequestPipeline::Send(const PipelineRequest& request) {
  const std::uint64_t abortsAtStart = client_.AbortCount();
  const auto raiseInterrupted = [] {
    throw EElDataStorageError(DataStorageMessages::Interrupted, InterruptedCode);
  };
  // The body's position is taken only when it may be rewound and can report a position. Without
  // it, a request with a body counts as not repeatable.
  const std::optional<std::int64_t> bodyStart = request.Rewindable ? PositionOf(request.Body) : std::nullopt;
  // A null Output gives no position, but then nothing is ever written to it, so outputTouched
  // stays false and no rewind is needed.
  const std::optional<std::int64_t> outputStart = PositionOf(request.Output);
  // A body read once cannot be sent again, whatever the failure.
  const bool repeatable = !request.Body || bodyStart.has_value();

  ClientStateGuard guard(client_);
  // Both hooks capture guard and this by reference. They stay valid because the guard removes them
  // before Send returns.
  client_.OnPreparedHeaders = [&](TElHTTPSClient& sender, TElHTTPPreparedRequest& prepared) {
    if (guard.Prepared()) guard.Prepared()(sender, prepared);
    if (Sign) Sign(prepared);
  };
  client_.OnTransferProgress = [&](TElHTTPSClient& sender, const TElHTTPTransferProgress& progress, bool& cancel) {
    if (guard.Progress()) guard.Progress()(sender, progress, cancel);
    // Setting cancel makes the client stop the transfer, which arrives below as
    // EElHTTPSRequestAbortedError.
    if (Cancelled(abortsAtStart)) cancel = true;
  };

  auto log = StorageLog();
  const std::string logName = request.LogName.empty() ? request.Url.substr(0, request.Url.find('?')) : request.LogName;
  PipelineResult result;
  // refreshed allows one credential refresh per Send. repeats counts only the waited repeats and
  // drives the backoff, so the refresh repeat does not lengthen later waits.
  bool refreshed = false;
  int repeats = 0;
  bool outputTouched = false;
  for (;;) {
    if (Cancelled(abortsAtStart)) raiseInterrupted();
    // Every path that loops back first requires repeatable, and also a known Output position when
    // Output was written. So bodyStart holds a value whenever Body is set, and outputStart holds
    // one whenever outputTouched is true.
    if (result.Attempts > 0) {
      if (request.Body) request.Body->SetPosition(*bodyStart);
      if (outputTouched) {
        request.Output->SetPosition(*outputStart);
        try {
          request.Output->SetSize(*outputStart);
        } catch (const EStreamError&) {
          // a stream that cannot be cut is overwritten from the same place instead
        }
      }
    }
    PipelineAnswer answer;
    AnswerBodyStream answerBody(client_, request.Output, answer);
    auto& params = client_.RequestParameters();
    // The parameters are cleared and refilled from the request, so nothing from an earlier attempt
    // remains. PrepareAttempt runs last, so its values are the ones sent.
    params.Clear();
    params.ContentType = request.ContentType;
    params.ContentLength = request.BodyLength;
    params.CustomHeaders = request.Headers;
    params.LogName = request.LogName;
    client_.OutputStream = &answerBody;
    if (PrepareAttempt) PrepareAttempt(params);
    ++result.Attempts;

    try {
      client_.SendRequest(request.Method, request.Url, request.Body);
      outputTouched = outputTouched || answerBody.WroteOutput();
    } catch (const EElHTTPSRequestAbortedError&) {
      // Any abort since Send began becomes the interruption error. An abort the pipeline did not
      // see, such as the caller's own progress hook setting cancel, is rethrown unchanged.
      if (Cancelled(abortsAtStart)) raiseInterrupted();
      throw;
    } catch (const EElHTTPSConnectionShutdownError& error) {
      outputTouched = outputTouched || answerBody.WroteOutput();
      // Only a connection lost mid-way is repeated; a failed connection is not. With Attempts 5,
      // the fifth failure finds 5 < 5 false and is rethrown.
      const bool canRepeat = error.ErrorCode() == HttpsErrorCodes::ConnectionLost && repeatable &&
                             request.Idempotent && (!outputTouched || outputStart) &&
                             result.Attempts < policy_.Attempts;
      if (!canRepeat) throw;
      ++repeats;
      log->debug("{} {}: {}; attempt {} of {}", request.Method, logName,
                 error.what(), result.Attempts + 1, policy_.Attempts);
      const auto wait = policy_.Backoff(repeats, random_);
      if (OnRetryWait) OnRetryWait(result.Attempts, wait);
      if (!Wait(wait, abortsAtStart)) raiseInterrupted();
      continue;
    }

    answer.Status = client_.StatusCode();
    answer.Reason = client_.ReasonPhrase();
    answer.Headers = client_.ResponseHeaders();
    // The error is reset so a success never carries the decoded error of an earlier attempt.
    result.Answer = std::move(answer);
    result.Error = {};
    if (result.Answer.Status < 400) return result;

    const FailureVerdict verdict = Classify ? Classify(result.Answer) : DefaultVerdict(result.Answer);
    result.Error = verdict.Error;
    // A non-idempotent request is repeated only on the classifier's SafeToRepeat. Output must be
    // rewindable when an earlier attempt wrote to it.
    const bool mayRepeat = repeatable && (request.Idempotent || verdict.SafeToRepeat) && (!outputTouched || outputStart);
    if (verdict.Action == FailureAction::RefreshCredentials) {
      // The refresh repeat is sent at once, without a wait and without checking the attempt limit.
      // Its signer then uses whatever credentials the refresh left.
      if (refreshed || !RefreshCredentials || !mayRepeat) return result;
      refreshed = true;
      {
        // The refresh sends requests of its own on this client (a token request to another
        // host): they must not be signed with this request's credentials.
        const ClientStateGuard::Suspended suspended(guard);
        RefreshCredentials();
      }
      continue;
    }
    if (verdict.Action != FailureAction::Retry || !mayRepeat || result.Attempts >= policy_.Attempts) return result;

    ++repeats;
    // Retry-After may be given in seconds or as an HTTP date. When it is absent or unreadable, the
    // backoff is used.
    const auto retryAfter = ParseRetryAfter(result.Answer.Header("Retry-After"), std::chrono::system_clock::now());
    // A server that asks for a longer pause than the cap is not waited for: the caller hears of it now.
    if (retryAfter && *retryAfter > policy_.MaxDelay) return result;
    const auto wait = retryAfter ? *retryAfter : policy_.Backoff(repeats, random_);
    log->debug("{} {} -> {}; attempt {} of {} in {} ms", request.Method, logName,
               result.Answer.Status, result.Attempts + 1, policy_.Attempts, wait.count());
    if (OnRetryWait) OnRetryWait(result.Attempts, wait);
    if (!Wait(wait, abortsAtStart)) raiseInterrupted();
  }
}

}  // namespace vandrel
