#pragma once
// A transport for unit tests: records every request and plays scripted answers in order
// (or from a responder), including a connection that fails, drops mid-body or stalls.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/HttpTransport.h"

namespace vandrel {

struct RecordedRequest {
  std::string Method;
  std::string Url;
  std::vector<std::string> Headers;
  std::string Body;  // the bytes the transport read from the body stream
  HttpTransportSettings Settings;

  // The first header of that name (case-insensitive), trimmed; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct ScriptedResponse {
  int Status = 200;
  std::string Reason = "OK";
  std::vector<std::string> Headers;  // "Name: value"; Content-Length is added when missing
  std::string Body;

  // Fail before anything is answered: EElHTTPSConnectionShutdownError 100353 with this number.
  int ConnectError = 0;
  // Lose the connection after this many body bytes: 100363.
  std::size_t DropAfter = std::string::npos;
  // Lose the connection after this many bytes of the request's body were sent: 100363, and the
  // answer is used up.
  std::size_t DropRequestAfter = std::string::npos;
  // Wait before the body (after the headers); Abort or a tick returning false ends the wait.
  std::chrono::milliseconds Delay{0};
  // Body bytes per block handed to the sink.
  std::size_t BlockSize = 16384;

  static ScriptedResponse Ok(std::string body = {}, std::vector<std::string> headers = {});
  static ScriptedResponse WithStatus(int status, std::string reason, std::string body = {},
                                 std::vector<std::string> headers = {});
};

class ScriptedTransport : public HttpTransport {
 public:
  // Called with the whole request, body included.
  using Responder = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Answers are taken from the queue first, then from the responder; with neither, 404.
  void Push(ScriptedResponse response);
  void SetResponder(Responder responder);

  const std::vector<RecordedRequest>& Requests() const { return requests_; }
  const RecordedRequest& LastRequest() const { return requests_.back(); }
  std::size_t PendingResponses() const { return queue_.size(); }
  int CloseCount() const { return closeCount_; }

  void Perform(const HttpExchange& exchange, HttpResponseSink& sink) override;
  void Abort() override;
  void CloseConnections() override { ++closeCount_; }

 private:
  std::deque<ScriptedResponse> queue_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  int closeCount_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool aborted_ = false;
};

}  // namespace vandrel
