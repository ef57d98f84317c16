/*
 * Builds usage reports and posts them to the collector. ScreenView and Event check consent and
 * address, and Report captures the language and posts a job to the instance's SendQueue. On that
 * thread, Document assembles the JSON (installation id, environment, host counts, then the event's
 * own members) and SendAnalytic POSTs it. AnalyticsEnvironment supplies the product ini, the
 * backup-set folder, the system text and the failure callback. Failures go to that callback
 * instead of being thrown.
 */
#include "telemetry/UsageAnalytics.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "diag/FileLog.h"
#include "store/AppPaths.h"
#include "store/IniFile.h"
#include "store/TextUtil.h"
#include "telemetry/HostInfo.h"
#include "telemetry/KxHttp.h"

namespace vandrel {
namespace {

std::string NewGuidText() {
  std::random_device random;
  unsigned char bytes[16];
  // Only the low byte of each random_device draw is kept.
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  char text[37];
  // Uppercase hex in 8-4-4-4-12 groups: 36 characters plus the terminator fill the buffer exactly.
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// The distribution's own name ("Debian GNU/Linux 12 (bookworm)"), else kernel name and release.
std::string SystemDescription() {
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string value(TrimWhitespace(std::string_view(line).substr(key.size())));
    // Matching surrounding quotes are removed, so PRETTY_NAME="Example OS 1" gives Example OS 1.
    // An empty value moves on to later lines, then to uname.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (!value.empty()) return value;
  }
  utsname names{};
  if (uname(&names) == 0) return std::string(names.sysname) + " " + names.release;
  return "Unknown";
}

std::string PathText(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

AnalyticsEnvironment AnalyticsEnvironment::Program() {
  AnalyticsEnvironment environment;
  environment.ProductIniFile = vandrel::ProductIniFile();
  std::error_code ec;
  // With the error_code overload, a failing current_path yields an empty path instead of throwing.
  environment.BackupSetFolder = std::filesystem::current_path(ec);
  environment.OperatingSystem = SystemDescription();
  environment.ReportFailure = [](const std::string& message) { Log().Error(message, DefaultLogTag()); };
  return environment;
}

void SendAnalytic(const std::string& document, const TelemetrySettings& settings, SendControl& control,
                  const std::function<void(const std::string&)>& report) {
  // Invalid JSON, a missing collector address or a stopping queue ends the send silently, without
  // calling report.
  if (!nlohmann::json::accept(document) || settings.CollectorUrl.empty() || control.Stopping()) return;
  try {
    auto client = TkxHttpFactory::GetHttpClient();
    client->SetTimeout(TVandrelAnalytics::kTimeoutMs);
    TkxHttpClientRequest request;
    if (!settings.Credential.empty()) request.SetAuthorization(settings.Credential);
    request.SetContentType("application/json");
    request.SetBody(ToBytes(document));
    // Attached only around Post so Stop can abort the request; the catch detaches again if Post
    // throws.
    control.Attach(client);
    const int status = client->Post(settings.CollectorUrl, request)->StatusCode();
    control.Attach(nullptr);
    // Any status other than 200 or 201 is reported once, with no further attempt.
    if (status != 200 && status != 201) report("Cannot send analytic (" + std::to_string(status) + ")");
  } catch (const std::exception& e) {
    control.Attach(nullptr);
    report(std::string("Cannot send analytic: ") + e.what());
  }
}

TVandrelAnalytics::TVandrelAnalytics(std::string screenResolution, AnalyticsEnvironment environment,
                                     TelemetrySettings settings)
    : screenResolution_(std::move(screenResolution)),
      environment_(std::move(environment)),
      settings_(std::move(settings)) {}

// Stopping joins the worker before any member is destroyed, since queued jobs reach this object's
// members through the captured this.
TVandrelAnalytics::~TVandrelAnalytics() { queue_.Stop(); }

std::string TVandrelAnalytics::InstallationId(const std::filesystem::path& productIni) {
  const IniFile ini(productIni);
  std::string id = ini.ReadString("Main", "feedbackUID");
  // The id is created once and stored under [Main] feedbackUID, and later runs read it back. The
  // folder is created first because the ini may not exist yet.
  if (id.empty()) {
    id = NewGuidText();
    std::filesystem::create_directories(productIni.parent_path());
    ini.WriteString("Main", "feedbackUID", id);
  }
  return id;
}

std::string TVandrelAnalytics::UserLanguage() {
  const std::filesystem::path file = CurrentLangFile();
  // The language is the stem of the current language file, so a file named English.lng gives
  // English; with an empty path it reads as Italian.
  return file.empty() ? std::string("Italian") : PathText(file.stem());
}

bool TVandrelAnalytics::Active() const { return TelemetryConsent::Enabled() && !settings_.CollectorUrl.empty(); }

void TVandrelAnalytics::ScreenView(const std::string& name) {
  if (!Active()) return;
  Report(nlohmann::ordered_json{{"VandrelEvent.Screenview", name}});
}

void TVandrelAnalytics::Event(const std::string& category, const std::string& action, const std::string& label) {
  if (!Active()) return;
  Report(nlohmann::ordered_json{
      {"VandrelEvent.Category", category}, {"VandrelEvent.Action", action}, {"VandrelEvent.Label", label}});
}

void TVandrelAnalytics::Report(nlohmann::ordered_json extra) {
  // The language is the one of the moment of the report; everything else is read off this thread.
  queue_.Post([this, language = UserLanguage(), extra = std::move(extra)](SendControl& control) {
    std::string document;
    try {
      // A file name or system text that is not UTF-8 must not cost the report.
      document = Document(language, extra).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
      // A failure while building the document is reported, and nothing is sent.
      environment_.ReportFailure(std::string("Cannot send analytic: ") + e.what());
      return;
    }
    SendAnalytic(document, settings_, control, environment_.ReportFailure);
  });
}

nlohmann::ordered_json TVandrelAnalytics::Document(const std::string& language, const nlohmann::ordered_json& extra) {
  std::lock_guard guard(lock_);
  // lock_ serialises the lazy id, so concurrent calls create and write only one id.
  if (!clientId_) clientId_ = InstallationId(environment_.ProductIniFile);
  nlohmann::ordered_json document;
  document["VandrelInfo.AnonymizedID"] = *clientId_;
  document["VandrelInfo.Version"] = "";
  document["VandrelInfo.Resolution"] = screenResolution_;
  document["Settings.Language"] = language;
  document["SystemInfo.osPlatform"] = environment_.OperatingSystem;
  document["VandrelInfo.Edition"] = kEdition;
  const THostInfoData hosts = ReadHostInfo(environment_.BackupSetFolder, settings_.HostDataKey);
  // Host counts are added only when at least one host is found, each as a decimal string.
  if (hosts.hostCount > 0) {
    document["VandrelInfo.HC"] = std::to_string(hosts.hostCount);
    document["VandrelInfo.CC"] = std::to_string(hosts.cpuCount);
    document["VandrelInfo.COC"] = std::to_string(hosts.coreCount);
  }
  // Event members are copied last, so a key equal to a standard one overwrites it.
  for (const auto& [key, value] : extra.items()) document[key] = value;
  return document;
}

}  // namespace vandrel
