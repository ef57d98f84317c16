/*
 * Tests the main window's telemetry. The usage-statistics menu item writes the user's yes or no to
 * the build override file and to the consent state. A window's first show sends one screen-view
 * document to a local collector. SetUp and TearDown reload the consent, and TearDown clears the
 * overrides, so each test starts from the stored setting and leaves none behind.
 */
#include <QAction>

#include <httplib.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/FormCloud.h"
#include "dialogs/ShellFixture.h"
#include "support/LoopbackServerThread.h"
#include "telemetry/TelemetrySettings.h"
#include "telemetry/UsageAnalytics.h"

namespace vandrel {
namespace {

class FormCloudTelemetryTest : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    TelemetryConsent::Reload();
  }
  void TearDown() override {
    BuildConfig::ClearOverrides();
    TelemetryConsent::Reload();
    ShellFixture::TearDown();
  }
};

TEST_F(FormCloudTelemetryTest, TheUsageStatisticsItemStoresTheUsersAnswer) {
  {
    TFormCloud window;
    QAction* item = window.UsageStatisticsItem();
    EXPECT_EQ(item->text(), "Send anonymous usage statistics");
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());  // off until the user says yes
    item->trigger();
    EXPECT_TRUE(item->isChecked());
  }
  // The answer is read back from the override file only after the window is gone; the reload then
  // shows that a new window starts checked from it.
  EXPECT_EQ(IniFile(BuildConfig::OverrideFile()).ReadString("Telemetry", "Enabled"), "1");
  TelemetryConsent::Reload();
  TFormCloud window;
  EXPECT_TRUE(window.UsageStatisticsItem()->isChecked());
  window.UsageStatisticsItem()->trigger();
  EXPECT_FALSE(TelemetryConsent::Enabled());
  EXPECT_EQ(IniFile(BuildConfig::OverrideFile()).ReadString("Telemetry", "Enabled"), "0");
}

TEST_F(FormCloudTelemetryTest, TheWindowReportsItsScreenViewOnceWhenFirstShown) {
  std::mutex lock;
  std::vector<std::string> bodies;
  httplib::Server collector;
  collector.Post("/collect", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(lock);
    bodies.push_back(req.body);
    // 201 counts as success for the sender, as 200 does.
    res.status = 201;
  });
  test::LoopbackServerThread thread;
  const int port = thread.Start(collector, "the collector");
  BuildConfig::Override("Telemetry", "Enabled", "1");
  BuildConfig::Override("Telemetry", "CollectorUrl", "http://127.0.0.1:" + std::to_string(port) + "/collect");
  TelemetryConsent::Reload();
  {
    TFormCloud window;
    // Showing, hiding and showing again must still yield a single report.
    window.show();
    window.hide();
    window.show();
    // The queue is drained while the window exists, because destroying it drops any document not
    // sent yet.
    ASSERT_TRUE(window.Analytics().Queue().WaitIdle(30000));
  }
  std::lock_guard guard(lock);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(bodies[0])["VandrelEvent.Screenview"], "Client Cloud");
}

}  // namespace
}  // namespace vandrel
