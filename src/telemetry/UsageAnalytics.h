#pragma once
// Anonymous usage reports: the main window's screen view and events, each as one flat JSON
// document posted to the collector on a bounded background queue. Nothing is read, built or sent
// (and no thread is started) unless the user allowed it and a collector address is configured.
//
// A document carries the anonymous installation id ([Main] feedbackUID of the product's settings
// file, created on the first report), the screen size, the interface language, the operating
// system, the edition and, when backup sets name virtual-machine hosts, their counts.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/SendQueue.h"
#include "telemetry/TelemetrySettings.h"

namespace vandrel {

// Where the analytics look; the defaults are the program's.
struct AnalyticsEnvironment {
  std::filesystem::path ProductIniFile;   // default: ProductIniFile()
  std::filesystem::path BackupSetFolder;  // default: the current folder
  std::string OperatingSystem;            // default: the system's own description
  // Receives "Cannot send analytic ..." texts; default: the file log at error level.
  std::function<void(const std::string& message)> ReportFailure;

  static AnalyticsEnvironment Program();
};

// Posts one document: 200 and 201 are success, anything else and every failure go to
// `report`. A text that is not JSON is not sent.
void SendAnalytic(const std::string& document, const TelemetrySettings& settings, SendControl& control,
                  const std::function<void(const std::string&)>& report);

class TVandrelAnalytics {
 public:
  static constexpr const char* kEdition = "Free";
  static constexpr long kTimeoutMs = 10000;

  // `screenResolution`: "<width>x<height>".
  explicit TVandrelAnalytics(std::string screenResolution,
                             AnalyticsEnvironment environment = AnalyticsEnvironment::Program(),
                             TelemetrySettings settings = TelemetrySettings::Load());
  ~TVandrelAnalytics();  // drops what is not sent yet
  TVandrelAnalytics(const TVandrelAnalytics&) = delete;
  TVandrelAnalytics& operator=(const TVandrelAnalytics&) = delete;

  void ScreenView(const std::string& name);
  void Event(const std::string& category, const std::string& action, const std::string& label);

  // The queue behind the sends (tests wait on it).
  SendQueue& Queue() { return queue_; }

  // The installation id of `productIni`: its [Main] feedbackUID, created (a GUID without braces)
  // and stored when missing.
  static std::string InstallationId(const std::filesystem::path& productIni);
  // "Settings.Language": the active language file's name without extension, or "Italian".
  static std::string UserLanguage();

 private:
  bool Active() const;
  // Hands the document (base members, then `extra`) to the queue; the base is completed there.
  void Report(nlohmann::ordered_json extra);
  nlohmann::ordered_json Document(const std::string& language, const nlohmann::ordered_json& extra);

  const std::string screenResolution_;
  const AnalyticsEnvironment environment_;
  const TelemetrySettings settings_;
  // Read (or created) on the queue's thread at the first report, then kept.
  std::mutex lock_;
  std::optional<std::string> clientId_;
  SendQueue queue_;
};

}  // namespace vandrel
