#include "storage/StorageLog.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace vandrel {

std::shared_ptr<spdlog::logger> StorageLog() {
  // Registered under its name so the application can give it sinks (or replace it) at start-up;
  // until then it writes nowhere.
  static const std::shared_ptr<spdlog::logger> fallback = [] {
    auto existing = spdlog::get("storage");
    if (existing) return existing;
    auto logger = std::make_shared<spdlog::logger>("storage", std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::register_logger(logger);
    return logger;
  }();
  auto current = spdlog::get("storage");
  return current ? current : fallback;
}

}  // namespace vandrel
