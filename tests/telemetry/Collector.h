#pragma once
// A local collector for the telemetry tests: records every request it gets and answers with the
// status the test sets. Plain HTTP on 127.0.0.1, or HTTPS with a self-signed certificate.

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "storage/LocalHttpServer.h"
#include "store/BuildConfig.h"
#include "telemetry/TelemetrySettings.h"

namespace vandrel::test {

struct CollectedRequest {
  std::string Method;
  std::string Target;  // path and query as sent
  std::string Authorization;
  std::string ContentType;
  std::string Body;
};

class Collector {
 public:
  Collector() { Start(); }
  explicit Collector(const SelfSignedCertificate& certificate) : server_(certificate) { Start(); }

  void Answer(int status) {
    std::lock_guard guard(lock_);
    status_ = status;
  }
  std::vector<CollectedRequest> Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }
  std::string Url(const std::string& path = "/collect") const { return server_.Url(path); }

 private:
  void Start() {
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(lock_);
      requests_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                           req.get_header_value("Content-Type"), req.body});
      res.status = status_;
    };
    server_.Routes().Post(".*", record);
    server_.Routes().Put(".*", record);
    server_.Routes().Get(".*", record);
    server_.Start();
  }

  LocalHttpServer server_;
  mutable std::mutex lock_;
  int status_ = 201;
  std::vector<CollectedRequest> requests_;
};

// [Telemetry] as a test sets it, for its lifetime.
class TelemetryConfig {
 public:
  explicit TelemetryConfig(bool enabled) { Set("Enabled", enabled ? "1" : "0"); }
  ~TelemetryConfig() {
    BuildConfig::ClearOverrides();
    TelemetryConsent::Reload();
  }
  TelemetryConfig& Set(const std::string& key, const std::string& value) {
    BuildConfig::Override("Telemetry", key, value);
    TelemetryConsent::Reload();
    return *this;
  }
};

}  // namespace vandrel::test
