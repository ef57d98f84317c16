#pragma once
// Log entries shipped to a remote log-collection service over HTTPS: a REST appender (one POST
// per entry to <url>/<tag>/<level>, a text line as body) and a document appender derived from it
// (one JSON document per entry to the service's document address). Both try an entry again at
// once after a failure, five attempts in all unless OnNetSendError moves the count on, and then
// drop it.
//
// RemoteLogSink brings them to the logging library: every message and tag passes Redact() before
// anything is built from it, nothing is queued or sent (and no thread started) while telemetry
// is off, and sends run on the sink's bounded SendQueue, never on the thread that logs.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "telemetry/SendQueue.h"

namespace vandrel {

struct TLogItem {
  std::chrono::system_clock::time_point TimeStamp;
  std::uint64_t ThreadId = 0;
  std::string LogType;  // "DEBUG", "INFO", "WARNING", "ERROR"
  std::string Message;
  std::string Tag;
};

// The items of the extended information, as bits of a set.
namespace LogExtendedInfo {
inline constexpr unsigned UserName = 1;
inline constexpr unsigned ComputerName = 2;
inline constexpr unsigned ProcessName = 4;
inline constexpr unsigned ProcessId = 8;
}  // namespace LogExtendedInfo

class RestLogAppender {
 public:
  static constexpr long kConnectionTimeoutMs = 1000;
  static constexpr long kResponseTimeoutMs = 3000;
  static constexpr int kLastRetry = 4;  // the count after which an entry is dropped

  // Called after every failed attempt with the count of failures before it; the appender adds
  // one after the call.
  using NetSendError =
      std::function<void(RestLogAppender& appender, const TLogItem& item, int& retryCount, const std::exception& error)>;
  // Produces the body of an entry instead of the formatted line.
  using CreateData = std::function<std::string(const TLogItem& item)>;

  // `logFormat` places its arguments by number: {0} time stamp, {1} thread id, {2} level,
  // {3} message, {4} extended information, {5} tag (e.g. "{0} [TID {1:<8}][{2:<10}] {3} [{5}]").
  RestLogAppender(std::string restUrl, std::string apiKey, std::string logFormat, unsigned extendedInfo,
                  std::string contentType);
  virtual ~RestLogAppender() = default;

  // Sends one entry (blocking, on the caller's thread: the sink's queue).
  virtual void WriteLog(const TLogItem& item, SendControl& control);

  // The entry as a line of `logFormat`.
  std::string FormatLog(const TLogItem& item) const;
  // "[UserName=..;ComputerName=..;ProcessName=..;PID=..]" with the items of the set, in that order.
  std::string ExtendedInfoText() const;

  NetSendError OnNetSendError;
  CreateData OnCreateData;

 protected:
  // POSTs `body` until the service answers 200 or 201 or the attempts are used up.
  void Send(const std::string& url, const std::string& body, const std::string& apiKey, const TLogItem& item,
            SendControl& control);
  const std::string& RestUrl() const { return restUrl_; }

 private:
  std::string restUrl_;
  std::string apiKey_;
  std::string logFormat_;
  unsigned extendedInfo_;
  std::string contentType_;
  std::string userName_, computerName_, processName_, processId_;
};

// Documents to "<base address>/<index, lower-cased>/_doc?pipeline=<pipeline>" with the members
// "log_tag", "log_level", "log_message", "log_datetime" and "timestamp" (UTC, ISO 8601 with
// milliseconds), authorised by "ApiKey <key>".
class DocumentLogAppender : public RestLogAppender {
 public:
  DocumentLogAppender(const std::string& baseAddress, const std::string& index, std::string apiKey,
                      const std::string& pipeline);
  void WriteLog(const TLogItem& item, SendControl& control) override;
  static std::string DocumentBody(const TLogItem& item);

 private:
  std::string apiKey_;
};

class RemoteLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RemoteLogSink(std::shared_ptr<RestLogAppender> appender,
                         std::size_t queueSize = SendQueue::kDefaultCapacity);
  ~RemoteLogSink() override;
  SendQueue& Queue() { return queue_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::shared_ptr<RestLogAppender> appender_;
  SendQueue queue_;
};

// The start-up configuration: the document appender to [Telemetry] LogServiceUrl (index
// "loggerpro", pipeline "extract", key LogServiceKey) whose failure handler makes it three
// attempts per entry.
std::shared_ptr<DocumentLogAppender> MakeLogServiceAppender(const std::string& baseAddress, const std::string& apiKey);

// The second log writer of the program: the remote log sink (only when a log service is
// configured) and a rotating file in the file log's folder, at the lowest level. Nothing in the
// program writes to it; it lives until the returned logger is released.
std::shared_ptr<spdlog::logger> CreateRemoteLogWriter();

}  // namespace vandrel
