/*
 * Tests the appender that posts log items to a log service. It covers how many times each answer
 * is tried and how the plain and start-up configurations shape target and body. It also covers how
 * extended information is written, and how the program's remote log writer redacts lines and sends
 * nothing while telemetry is off.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

#include "telemetry/Collector.h"
#include "telemetry/RemoteLog.h"

namespace vandrel {
namespace {

// Runs one appender job on a queue of its own and waits for it.
void Ship(RestLogAppender& appender, const TLogItem& item) {
  // WaitIdle returning true means the job, with all its retries, ended within the 60000 limit.
  SendQueue queue;
  queue.Post([&](SendControl& control) { appender.WriteLog(item, control); });
  ASSERT_TRUE(queue.WaitIdle(60000));
}

// A fixed item; the tag's outer spaces show where it is trimmed and where it is kept.
TLogItem Item() {
  TLogItem item;
  item.TimeStamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  item.ThreadId = 42;
  item.LogType = "ERROR";
  item.Message = "upload failed";
  item.Tag = " vandrel cloud ";
  return item;
}

TEST(RemoteLogTest, TwoHundredOneEndsAnEntryWhileOtherAnswersAreTriedAgain) {
  const struct {
    int status;
    bool startUpConfiguration;
    std::size_t attempts;
  } cases[] = {{200, false, 1}, {201, false, 1}, {201, true, 1}, {204, false, 5}, {204, true, 3}, {500, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.startUpConfiguration ? " start-up" : " plain"));
    test::Collector collector;
    collector.Answer(c.status);
    const std::string base = collector.Url("/logs");
    std::shared_ptr<RestLogAppender> appender;
    if (c.startUpConfiguration)
      appender = MakeLogServiceAppender(base, "k3y");
    else
      appender = std::make_shared<RestLogAppender>(base, "k3y", "{2}|{3}|{5}", 0, "text/plain");
    Ship(*appender, Item());

    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), c.attempts);
    // Every attempt sends the key prefixed with "ApiKey ".
    for (const auto& request : requests) EXPECT_EQ(request.Authorization, "ApiKey k3y");
    if (c.startUpConfiguration) {
      EXPECT_EQ(requests[0].Target, "/logs/loggerpro/_doc?pipeline=extract");
      EXPECT_EQ(requests[0].ContentType, "application/json");
      // Both time fields carry the same UTC instant with its 123 milliseconds, and the tag keeps
      // its spaces. Comparing as ordered_json also checks the key order.
      const nlohmann::ordered_json expected{{"log_tag", " vandrel cloud "},
                                            {"log_level", "ERROR"},
                                            {"log_message", "upload failed"},
                                            {"log_datetime", "2023-11-14T22:13:20.123Z"},
                                            {"timestamp", "2023-11-14T22:13:20.123Z"}};
      EXPECT_EQ(nlohmann::ordered_json::parse(requests[0].Body), expected);
    } else {
      // In the path the tag is trimmed and percent-encoded with the level after it, while the body
      // keeps the tag untrimmed.
      EXPECT_EQ(requests[0].Target, "/logs/vandrel%20cloud/ERROR");
      EXPECT_EQ(requests[0].Body, "ERROR|upload failed| vandrel cloud ");
    }
  }
}

TEST(RemoteLogTest, ExtendedInformationListsTheChosenItemsWithoutALeadingSeparator) {
  const std::string pid = std::to_string(::getpid());
  RestLogAppender onlyPid("https://logs.example", "", "{4}", LogExtendedInfo::ProcessId, "text/plain");
  // With one item no separator appears; with none the brackets stay, empty.
  EXPECT_EQ(onlyPid.ExtendedInfoText(), "[PID=" + pid + "]");
  RestLogAppender none("https://logs.example", "", "{4}", 0, "text/plain");
  EXPECT_EQ(none.ExtendedInfoText(), "[]");
  RestLogAppender two("https://logs.example", "", "{3} {4}", LogExtendedInfo::ProcessId | LogExtendedInfo::ProcessName,
                      "text/plain");
  // With two items the process name comes first and the PID follows after ";", and "{3} {4}" puts
  // the message before the bracket.
  const std::string line = two.FormatLog(Item());
  EXPECT_TRUE(line.starts_with("upload failed [ProcessName=")) << line;
  EXPECT_TRUE(line.ends_with(";PID=" + pid + "]")) << line;
}

// The writer as the program builds it: redacted lines, and nothing at all while telemetry is off.
TEST(RemoteLogTest, TheRemoteLogWriterShipsRedactedLinesOnlyWhileTelemetryIsOn) {
  test::Collector collector;
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // The config's destructor clears every override, so the block after the loop sees only
    // Enabled.
    test::TelemetryConfig config(enabled);
    config.Set("LogServiceUrl", collector.Url("/logs")).Set("LogServiceKey", "k3y");
    const auto writer = CreateRemoteLogWriter();
    std::shared_ptr<RemoteLogSink> sink;
    for (const auto& s : writer->sinks())
      if (auto remote = std::dynamic_pointer_cast<RemoteLogSink>(s)) sink = remote;
    // A remote sink exists even while telemetry is off; only its queue stays unstarted.
    ASSERT_TRUE(sink);
    // The logger's name carries a token too, so redaction must cover the name as well as the
    // message.
    spdlog::logger logger("sync access_token=abc123", writer->sinks().begin(), writer->sinks().end());
    logger.error("GET /files Authorization: Bearer s3cr3t-value failed");
    ASSERT_TRUE(sink->Queue().WaitIdle(30000));
    // With telemetry off the sink never starts its queue, so it sends nothing.
    EXPECT_EQ(sink->Queue().Started(), enabled);
  }
  {
    test::TelemetryConfig config(true);
    // Without a log service URL the writer has no remote sink at all.
    const auto writer = CreateRemoteLogWriter();
    for (const auto& s : writer->sinks())
      EXPECT_FALSE(std::dynamic_pointer_cast<RemoteLogSink>(s)) << "a remote sink without a log service";
  }
  const auto requests = collector.Requests();
  // One request in total: only the enabled pass sends.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target, "/logs/loggerpro/_doc?pipeline=extract");
  EXPECT_EQ(requests[0].Authorization, "ApiKey k3y");
  // Neither the bearer value nor the token from the logger's name reaches the body, while the rest
  // of the message does.
  EXPECT_EQ(requests[0].Body.find("s3cr3t"), std::string::npos) << requests[0].Body;
  EXPECT_EQ(requests[0].Body.find("abc123"), std::string::npos) << requests[0].Body;
  const auto document = nlohmann::json::parse(requests[0].Body);
  EXPECT_EQ(document["log_level"], "ERROR");
  EXPECT_NE(document["log_message"].get<std::string>().find("GET /files"), std::string::npos);
}

}  // namespace
}  // namespace vandrel
