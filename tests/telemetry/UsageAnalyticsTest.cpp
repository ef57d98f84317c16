/*
 * Tests usage analytics end to end against a local collector. Nothing is sent without consent and
 * a fitting collector URL. It checks the fields of a screen view and an event, JSON escaping of
 * odd values, and which statuses count as success. An untrusted certificate is refused until
 * [Network] CAFile names it. The product ini file and backup sets live in a temporary folder of
 * each test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "store/AppPaths.h"
#include "store/IniFile.h"
#include "store/ProviderCipher.h"
#include "support/TempDir.h"
#include "telemetry/Collector.h"
#include "telemetry/UsageAnalytics.h"

namespace vandrel {
namespace {

class UsageAnalyticsTest : public ::testing::Test {
 protected:
  // Resets the language file so that a test which sets one leaves no trace in the next.
  void TearDown() override { SetCurrentLangFile({}); }

  AnalyticsEnvironment Environment() {
    AnalyticsEnvironment environment;
    environment.ProductIniFile = folder_ / "#Vandrel.ini";
    environment.BackupSetFolder = folder_.path();
    environment.OperatingSystem = "Test OS 1";
    // Failures may be reported from the queue's thread, hence the lock around the list.
    environment.ReportFailure = [this](const std::string& message) {
      std::lock_guard guard(lock_);
      failures_.push_back(message);
    };
    return environment;
  }

  // Reports one screen view from a fresh analytics object (a start of the program) and waits for it.
  void StartAndShow(const std::string& screen = "Client Cloud") {
    TVandrelAnalytics analytics("1920x1080", Environment());
    analytics.ScreenView(screen);
    ASSERT_TRUE(analytics.Queue().WaitIdle(30000));
    // Records whether the object ever started its queue, read after the object is gone.
    started_ = analytics.Queue().Started();
  }

  std::vector<std::string> Failures() {
    std::lock_guard guard(lock_);
    return failures_;
  }

  test::TempDir folder_;
  bool started_ = false;
  std::mutex lock_;
  std::vector<std::string> failures_;
};

TEST_F(UsageAnalyticsTest, NothingIsReadOrSentWithoutConsentAndACollector) {
  test::Collector collector;
  struct Case {
    const char* name;
    bool enabled;
    std::string url;
  } cases[] = {{"off", false, collector.Url()},
               {"no collector", true, ""},
               {"neither", false, ""},
               {"plain http to another host", true, "http://collector.example/collect"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TelemetryConfig config(c.enabled);
    config.Set("CollectorUrl", c.url);
    StartAndShow();
    EXPECT_FALSE(started_);
  }
  EXPECT_TRUE(collector.Requests().empty());
  // The ini file is absent afterwards, so no installation id is made when nothing is sent.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "#Vandrel.ini"));  // no installation id made either
  EXPECT_TRUE(Failures().empty());
}

TEST_F(UsageAnalyticsTest, TheScreenViewArrivesOnceWithTheInstallationIdOfEveryStart) {
  test::Collector collector;
  test::TelemetryConfig config(true);
  config.Set("CollectorUrl", collector.Url()).Set("Credential", "Basic c2VjcmV0");
  // Two starts of the program, each with a fresh analytics object.
  StartAndShow();
  StartAndShow();

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The id comes from the ini file the first start wrote: 36 characters, no braces. Both requests
  // must carry this same id, so the second start reuses it.
  const std::string id = IniFile(folder_ / "#Vandrel.ini").ReadString("Main", "feedbackUID");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("{}"), std::string::npos);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Target, "/collect");
    // The Credential value goes out unchanged as the Authorization header.
    EXPECT_EQ(request.Authorization, "Basic c2VjcmV0");
    EXPECT_EQ(request.ContentType, "application/json");
    const auto document = nlohmann::ordered_json::parse(request.Body);
    // Exactly these seven keys in this order; with no language file set the language is "Italian",
    // and the version is empty.
    const nlohmann::ordered_json expected{{"VandrelInfo.AnonymizedID", id},
                                          {"VandrelInfo.Version", ""},
                                          {"VandrelInfo.Resolution", "1920x1080"},
                                          {"Settings.Language", "Italian"},
                                          {"SystemInfo.osPlatform", "Test OS 1"},
                                          {"VandrelInfo.Edition", "Free"},
                                          {"VandrelEvent.Screenview", "Client Cloud"}};
    EXPECT_EQ(document, expected);
  }
  EXPECT_TRUE(Failures().empty());
}

TEST_F(UsageAnalyticsTest, QuotesAndBackslashesInValuesStayInsideTheirStrings) {
  test::Collector collector;
  test::TelemetryConfig config(true);
  // HostDataKey is the key text the backup set's HI value is encrypted with, so the event carries
  // host counts.
  config.Set("CollectorUrl", collector.Url()).Set("HostDataKey", "key text");
  std::ofstream(folder_ / "BkpSet1.bks") << "[ESX|10.1.1.1]\nHI=" << EncryptProviderText("a-2-b-12", "key text") << "\n";
  SetCurrentLangFile(folder_ / "En\"g\\lish.ubl");
  TVandrelAnalytics analytics("800x600", [&] {
    auto environment = Environment();
    // An operating system text shaped like the end of one JSON string and the start of another
    // key; it must stay a single value.
    environment.OperatingSystem = "Linux \", \"SystemInfo.osPlatform\": \"x\\";
    return environment;
  }());
  analytics.Event("Cat\"egory", "Act\\ion", "La}bel\xff");  // and a byte that is not UTF-8
  ASSERT_TRUE(analytics.Queue().WaitIdle(30000));

  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto document = nlohmann::ordered_json::parse(requests[0].Body);
  // The language name is the language file's name without its extension, quote and backslash kept.
  EXPECT_EQ(document["Settings.Language"], "En\"g\\lish");
  EXPECT_EQ(document["SystemInfo.osPlatform"], "Linux \", \"SystemInfo.osPlatform\": \"x\\");
  EXPECT_EQ(document["VandrelEvent.Category"], "Cat\"egory");
  EXPECT_EQ(document["VandrelEvent.Action"], "Act\\ion");
  // The byte 0xFF, not valid UTF-8, arrives as U+FFFD.
  EXPECT_EQ(document["VandrelEvent.Label"], "La}bel\uFFFD");
  // Counts are sent as strings: one host, with two cpus and twelve cores from "a-2-b-12".
  EXPECT_EQ(document["VandrelInfo.HC"], "1");
  EXPECT_EQ(document["VandrelInfo.CC"], "2");
  EXPECT_EQ(document["VandrelInfo.COC"], "12");
  // Twelve keys: the six common fields without Screenview, three event fields and three host
  // counts.
  EXPECT_EQ(document.size(), 12u);
}

TEST_F(UsageAnalyticsTest, OnlyTwoHundredAndTwoHundredOneAreSuccess) {
  const struct {
    int status;
    const char* failure;
  } cases[] = {{200, nullptr}, {201, nullptr}, {204, "Cannot send analytic (204)"}, {500, "Cannot send analytic (500)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    failures_.clear();
    test::Collector collector;
    collector.Answer(c.status);
    test::TelemetryConfig config(true);
    config.Set("CollectorUrl", collector.Url());
    StartAndShow();
    // Each start sends once; a failing status is not tried again.
    EXPECT_EQ(collector.Requests().size(), 1u);
    EXPECT_EQ(Failures(), c.failure ? std::vector<std::string>{c.failure} : std::vector<std::string>{});
  }
}

TEST_F(UsageAnalyticsTest, ACollectorWithAnUntrustedCertificateGetsNothing) {
  test::SelfSignedCertificate certificate;
  test::Collector collector(certificate);
  test::TelemetryConfig config(true);
  config.Set("CollectorUrl", collector.Url());
  StartAndShow();
  // The TLS handshake fails before any request reaches the handler, so the collector records
  // nothing.
  EXPECT_TRUE(collector.Requests().empty());
  ASSERT_EQ(Failures().size(), 1u);
  EXPECT_NE(Failures()[0].find("Cannot send analytic: TLS certificate validation failed"), std::string::npos)
      << Failures()[0];

  // The same collector is reached once its certificate is trusted.
  certificate.WritePem(folder_ / "ca.pem");
  // This override is dropped with the others when config's destructor calls ClearOverrides.
  BuildConfig::Override("Network", "CAFile", (folder_ / "ca.pem").string());
  StartAndShow();
  // Now one request arrives at the same https collector.
  EXPECT_EQ(collector.Requests().size(), 1u);
}

}  // namespace
}  // namespace vandrel
