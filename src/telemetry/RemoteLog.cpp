/*
 * Turns logging-library messages into remote log entries. RemoteLogSink checks consent, redacts
 * the message and tag into a TLogItem and posts a job to its SendQueue. On the queue's thread the
 * appender's WriteLog builds the address and body, and Send POSTs it, trying again after each
 * failure. RestLogAppender formats a text line from a positional format string plus user, host and
 * process details gathered once at construction. DocumentLogAppender reuses Send but builds a JSON
 * document and keeps its own key. CreateRemoteLogWriter puts the remote sink and a rotating file
 * sink into one logger.
 */
#include "telemetry/RemoteLog.h"

#include <pwd.h>
#include <unistd.h>

#include <spdlog/fmt/fmt.h>

#include <ctime>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "diag/FileLog.h"
#include "diag/Redact.h"
#include "diag/RotatingLogSink.h"
#include "storage/DateCodec.h"
#include "storage/PercentEncoding.h"
#include "store/TextUtil.h"
#include "telemetry/KxHttp.h"
#include "telemetry/TelemetrySettings.h"

namespace vandrel {
namespace {

std::string CurrentUserName() {
  // The effective user's account name comes first; USER is read only when there is no passwd entry
  // or name, and the result is empty when neither exists.
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string ComputerName() {
  char name[256] = {};
  // Passing one byte less than the zero-filled buffer keeps a terminating zero even if gethostname
  // truncates without writing one; a failing call yields an empty name.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// "YYYY-MM-DD HH:NN:SS:ZZZ" in local time.
std::string LocalStamp(std::chrono::system_clock::time_point when) {
  // The part below a second, e.g. 12345 ms since the epoch gives 345; it is printed zero-padded to
  // three digits, so 7 ms becomes ":007".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}:{:03}", stamp, static_cast<int>(millis));
}

}  // namespace

// REST appender ---------------------------------------------------------------------------------

RestLogAppender::RestLogAppender(std::string restUrl, std::string apiKey, std::string logFormat, unsigned extendedInfo,
                                 std::string contentType)
    : restUrl_(std::move(restUrl)),
      apiKey_(std::move(apiKey)),
      logFormat_(std::move(logFormat)),
      extendedInfo_(extendedInfo),
      contentType_(std::move(contentType)),
      userName_(CurrentUserName()),
      computerName_(ComputerName()),
      processName_(DefaultLogTag()),
      processId_(std::to_string(::getpid())) {}

std::string RestLogAppender::ExtendedInfoText() const {
  std::string text;
  // The table order fixes the output order whatever bits are set; bits other than these four add
  // nothing to the text.
  const std::pair<unsigned, std::pair<const char*, const std::string*>> items[] = {
      {LogExtendedInfo::UserName, {";UserName=", &userName_}},
      {LogExtendedInfo::ComputerName, {";ComputerName=", &computerName_}},
      {LogExtendedInfo::ProcessName, {";ProcessName=", &processName_}},
      {LogExtendedInfo::ProcessId, {";PID=", &processId_}}};
  for (const auto& [bit, item] : items)
    if (extendedInfo_ & bit) text += item.first + *item.second;
  // Each present item starts with ';', so the first character is dropped: UserName "u" and PID
  // "42" give ";UserName=u;PID=42", then "[UserName=u;PID=42]". An empty set gives "[]".
  if (!text.empty()) text.erase(0, 1);
  return "[" + text + "]";
}

std::string RestLogAppender::FormatLog(const TLogItem& item) const {
  try {
    // The format is known only at run time, so fmt::runtime moves checking to this call. A bad
    // format, or a reference beyond the six arguments, throws format_error, and the entry falls
    // back to the bare message.
    return fmt::format(fmt::runtime(logFormat_), LocalStamp(item.TimeStamp), item.ThreadId, item.LogType,
                       item.Message, ExtendedInfoText(), item.Tag);
  } catch (const fmt::format_error&) {
    return item.Message;
  }
}

void RestLogAppender::WriteLog(const TLogItem& item, SendControl& control) {
  // Tag and level become path segments, so both are percent-encoded, and the tag is trimmed first:
  // tag " Sync " at level INFO gives <restUrl>/Sync/INFO.
  const std::string url = restUrl_ + "/" + PercentEncode(TrimWhitespace(item.Tag)) + "/" + PercentEncode(item.LogType);
  // When OnCreateData is set, its result replaces the formatted line entirely.
  Send(url, OnCreateData ? OnCreateData(item) : FormatLog(item), apiKey_, item, control);
}

void RestLogAppender::Send(const std::string& url, const std::string& body, const std::string& apiKey,
                           const TLogItem& item, SendControl& control) {
  TkxHttpClientRequest request;
  // Header names match regardless of case, so this sets the same entry that SetContentType would.
  request.Header().Set("content-type", contentType_);
  request.SetAuthorization("ApiKey " + apiKey);
  request.SetBody(ToBytes(body));
  // Stopping is checked before every attempt, so no new attempt starts after Stop. With kLastRetry
  // 4 and no handler, counts 0 to 4 give five attempts.
  for (int retryCount = 0; retryCount <= kLastRetry && !control.Stopping();) {
    auto client = TkxHttpFactory::GetHttpClient();
    client->SetConnectionTimeout(kConnectionTimeoutMs);
    client->SetResponseTimeout(kResponseTimeoutMs);
    try {
      // Attaching before Post lets SendQueue::Stop abort this request from another thread;
      // detaching afterwards keeps a finished client out of Stop's reach.
      control.Attach(client);
      const auto response = client->Post(url, request);
      control.Attach(nullptr);
      // Only 200 and 201 count as delivered. Any other status becomes an exception carrying the
      // response text, so it takes the same failure path as a transport error.
      if (response->StatusCode() == 200 || response->StatusCode() == 201) return;
      throw std::runtime_error(response->ContentAsString());
    } catch (const std::exception& error) {
      // Detached here too, because the throw may come from Post before the detach above ran.
      control.Attach(nullptr);
      // The handler may change retryCount through its reference before the increment. Only
      // std::exception failures are retried; anything else leaves Send and reaches the queue's
      // catch-all.
      if (OnNetSendError) OnNetSendError(*this, item, retryCount, error);
      ++retryCount;
    }
  }
}

// Document appender -----------------------------------------------------------------------------

DocumentLogAppender::DocumentLogAppender(const std::string& baseAddress, const std::string& index, std::string apiKey,
                                         const std::string& pipeline)
    : RestLogAppender(baseAddress + "/" + LowerCase(index) + "/_doc?pipeline=" + pipeline, {},
                      "{0} [TID {1:<10}][{2:<8}] {3} {{EI{4}}}[{5}]",
                      LogExtendedInfo::UserName | LogExtendedInfo::ComputerName | LogExtendedInfo::ProcessName |
                          LogExtendedInfo::ProcessId | 16,
                      "application/json"),
      apiKey_(std::move(apiKey)) {}

// Both time members carry the same UTC ISO 8601 text. The replace handler substitutes invalid
// UTF-8 in the tag or message, so dump does not throw on it.
std::string DocumentLogAppender::DocumentBody(const TLogItem& item) {
  const std::string stamp = FormatIso8601(item.TimeStamp, true);
  return nlohmann::ordered_json{{"log_tag", item.Tag},
                                {"log_level", item.LogType},
                                {"log_message", item.Message},
                                {"log_datetime", stamp},
                                {"timestamp", stamp}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void DocumentLogAppender::WriteLog(const TLogItem& item, SendControl& control) {
  // The base class was given an empty key, so the key kept here is the one sent. RestUrl() is the
  // fixed document address, with no tag or level appended.
  Send(RestUrl(), DocumentBody(item), apiKey_, item, control);
}

std::shared_ptr<DocumentLogAppender> MakeLogServiceAppender(const std::string& baseAddress, const std::string& apiKey) {
  // The constructor lower-cases the index, so the address ends in
  // /loggerpro/_doc?pipeline=extract.
  auto appender = std::make_shared<DocumentLogAppender>(baseAddress, "LoggerPro", apiKey, "extract");
  // One more step per failure: with the appender's own, three attempts per entry.
  appender->OnNetSendError = [](RestLogAppender&, const TLogItem&, int& retryCount, const std::exception&) {
    // Trace from a first failure: the handler sees 0 and sets 1, and Send adds one to make 2. The
    // next failure turns 2 into 4, and the third turns 4 into 6, past kLastRetry, so attempts run
    // at counts 0, 2 and 4.
    retryCount = retryCount == 5 ? 0 : retryCount + 1;
  };
  return appender;
}

// Sink ------------------------------------------------------------------------------------------

RemoteLogSink::RemoteLogSink(std::shared_ptr<RestLogAppender> appender, std::size_t queueSize)
    : appender_(std::move(appender)), queue_(queueSize) {}

// Stop drops queued entries, aborts a request in progress and joins the queue thread, so no send
// outlives the sink.
RemoteLogSink::~RemoteLogSink() { queue_.Stop(); }

void RemoteLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Checked first so that with telemetry off no item is built, nothing is posted and the queue's
  // thread is never started.
  if (!TelemetryConsent::Enabled()) return;
  TLogItem item;
  item.TimeStamp = msg.time;
  item.ThreadId = msg.thread_id;
  item.LogType = RotatingLogSink::LevelText(msg.level);
  // FATAL is sent as ERROR, keeping the level within the set listed for TLogItem::LogType.
  if (item.LogType == "FATAL") item.LogType = "ERROR";
  // Redaction runs here on the logging thread, before any text is copied into the job.
  item.Message = Redact(std::string_view(msg.payload.data(), msg.payload.size()));
  item.Tag = Redact(std::string_view(msg.logger_name.data(), msg.logger_name.size()));
  // The job holds its own reference to the appender and a moved copy of the item. When the queue
  // is full or stopped, Post returns false and the entry is lost, counted only in Dropped().
  queue_.Post([appender = appender_, item = std::move(item)](SendControl& control) { appender->WriteLog(item, control); });
}

std::shared_ptr<spdlog::logger> CreateRemoteLogWriter() {
  std::vector<spdlog::sink_ptr> sinks;
  const TelemetrySettings settings = TelemetrySettings::Load();
  // An empty address, including one that Load rejected, means no remote sink; the file sink is
  // added either way.
  if (!settings.LogServiceUrl.empty())
    sinks.push_back(std::make_shared<RemoteLogSink>(MakeLogServiceAppender(settings.LogServiceUrl, settings.LogServiceKey)));
  sinks.push_back(std::make_shared<RotatingLogSink>(FileLogFolder(), std::filesystem::path(DefaultLogTag()).stem().string()));
  auto logger = std::make_shared<spdlog::logger>("analytics", sinks.begin(), sinks.end());
  // Trace lets every level through to the sinks; the remote sink still filters on consent.
  logger->set_level(spdlog::level::trace);
  return logger;
}

}  // namespace vandrel
