/*
 * Plays scripted answers to a sink in place of a network and records every request it was given.
 * Perform takes the next queued answer, else asks the responder, else answers 404. It can fail the
 * connection, drop it part-way through the request or answer body, or stall before the body. Abort
 * sets a flag under the mutex and wakes a stall. Perform clears that flag when it starts, so an
 * Abort before a request does not touch it. Every way out of Perform, failures included, appends
 * the request to the record.
 */
#include "storage/ScriptedTransport.h"

#include <algorithm>
#include <vector>

#include "storage/HeaderLines.h"
#include "storage/StormcaskError.h"

namespace vandrel {

std::string RecordedRequest::Header(std::string_view name) const { return HeaderOf(Headers, name); }

bool RecordedRequest::HasHeader(std::string_view name) const { return FindHeader(Headers, name).has_value(); }

ScriptedResponse ScriptedResponse::Ok(std::string body, std::vector<std::string> headers) {
  ScriptedResponse response;
  response.Body = std::move(body);
  response.Headers = std::move(headers);
  return response;
}

ScriptedResponse ScriptedResponse::WithStatus(int status, std::string reason, std::string body,
                                          std::vector<std::string> headers) {
  ScriptedResponse response;
  response.Status = status;
  response.Reason = std::move(reason);
  response.Body = std::move(body);
  response.Headers = std::move(headers);
  return response;
}

void ScriptedTransport::Push(ScriptedResponse response) { queue_.push_back(std::move(response)); }

void ScriptedTransport::SetResponder(Responder responder) { responder_ = std::move(responder); }

void ScriptedTransport::Abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  wake_.notify_all();
}

void ScriptedTransport::Perform(const HttpExchange& exchange, HttpResponseSink& sink) {
  {
    std::lock_guard lock(mutex_);
    // The flag is cleared here, so only an Abort during this call counts.
    aborted_ = false;
  }
  const auto abortedNow = [&] {
    std::lock_guard lock(mutex_);
    return aborted_;
  };
  const auto raiseAborted = [] {
    throw EElHTTPSRequestAbortedError("The request was aborted", HttpsErrorCodes::RequestAborted);
  };

  RecordedRequest recorded;
  recorded.Method = exchange.Method;
  recorded.Url = exchange.Url;
  recorded.Headers = exchange.Headers;
  recorded.Settings = exchange.Settings;

  // A scripted connection failure happens before anything is sent.
  if (!queue_.empty() && queue_.front().ConnectError != 0) {
    // The scripted connection failure uses up its answer before any body is read.
    const int error = queue_.front().ConnectError;
    queue_.pop_front();
    requests_.push_back(std::move(recorded));
    throw EElHTTPSConnectionShutdownError::ConnectionFailed(error);
  }

  // Send the body the way a socket would: block by block, with ticks in between.
  const std::size_t dropRequestAfter = queue_.empty() ? std::string::npos : queue_.front().DropRequestAfter;
  std::int64_t sent = 0;
  // The body is read only for a positive length. A length of zero or -1 reads nothing here.
  if (exchange.Body && exchange.BodyLength > 0) {
    std::vector<char> block(16384);
    while (sent < exchange.BodyLength) {
      // For example, with DropRequestAfter 20000, the first block is 16384 bytes and the second is
      // clipped to 3616. The next check then loses the connection and uses up the answer. A limit
      // at or beyond the body length never fires.
      if (dropRequestAfter != std::string::npos && sent >= std::int64_t(dropRequestAfter)) {
        queue_.pop_front();
        requests_.push_back(std::move(recorded));
        throw EElHTTPSConnectionShutdownError::ConnectionLost(55);
      }
      auto want = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(block.size()),
                                                                  exchange.BodyLength - sent));
      if (dropRequestAfter != std::string::npos)
        want = std::min(want, static_cast<std::size_t>(std::int64_t(dropRequestAfter) - sent));
      const std::size_t got = exchange.Body->Read(block.data(), want);
      // A body stream that runs dry before the declared length ends the request as failed.
      if (got == 0) {
        requests_.push_back(std::move(recorded));
        throw EElHTTPSClientError("The request body ended before its declared length",
                                  HttpsErrorCodes::RequestFailed);
      }
      recorded.Body.append(block.data(), got);
      sent += std::int64_t(got);
      // Ticks report only bytes sent while the body goes out. A false from the sink aborts the
      // request like Abort does.
      if (abortedNow() || !sink.OnTransferTick(sent, 0)) {
        requests_.push_back(std::move(recorded));
        raiseAborted();
      }
    }
  }

  ScriptedResponse response;
  if (!queue_.empty()) {
    response = std::move(queue_.front());
    queue_.pop_front();
  } else if (responder_) {
    response = responder_(recorded);
  } else {
    response = ScriptedResponse::WithStatus(404, "Not Found");
  }
  requests_.push_back(std::move(recorded));
  // An answer from the responder can also fail the connection, but only after the body was read
  // and recorded.
  if (response.ConnectError != 0) throw EElHTTPSConnectionShutdownError::ConnectionFailed(response.ConnectError);

  sink.OnStatusLine(response.Status, response.Reason);
  const bool hasLength = FindHeader(response.Headers, "Content-Length").has_value();
  for (const auto& line : response.Headers) sink.OnHeaderLine(line);
  // The length is added from the full Body, even for HEAD or when DropAfter cuts the body short,
  // so the sink expects the whole declared length.
  if (!hasLength) sink.OnHeaderLine("Content-Length: " + std::to_string(response.Body.size()));

  if (response.Delay.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + response.Delay;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        // The stall waits in slices of at most 20 ms and ticks the sink between them, so the sink
        // can cancel. Abort wakes the wait at once.
        wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                         [&] { return aborted_; });
        if (aborted_) break;
      }
      if (!sink.OnTransferTick(sent, 0)) raiseAborted();
      if (std::chrono::steady_clock::now() >= until) break;
    }
    if (abortedNow()) raiseAborted();
  }

  if (exchange.Method == "HEAD") return;
  // For example, a 10-byte body with DropAfter 4 and BlockSize 3 delivers 3 bytes and then 1, and
  // the connection is then lost. A BlockSize of 0 is treated as 1.
  const std::size_t deliver = std::min(response.DropAfter, response.Body.size());
  const std::size_t blockSize = std::max<std::size_t>(response.BlockSize, 1);
  std::int64_t received = 0;
  for (std::size_t offset = 0; offset < deliver; offset += blockSize) {
    const std::size_t n = std::min(blockSize, deliver - offset);
    sink.OnBodyData(response.Body.data() + offset, n);
    received += std::int64_t(n);
    if (abortedNow() || !sink.OnTransferTick(sent, received)) raiseAborted();
  }
  // A DropAfter at or past the body's size delivers the whole body and throws nothing.
  if (response.DropAfter != std::string::npos && response.DropAfter < response.Body.size())
    throw EElHTTPSConnectionShutdownError::ConnectionLost(56);
}

}  // namespace vandrel
