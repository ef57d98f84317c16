#include "storage/StorageLog.h"

#include <spdlog/spdlog.h>

#include "diag/FileLog.h"

namespace vandrel {

std::shared_ptr<spdlog::logger> StorageLog() {
  // Registered under its name so the application can give it other sinks (or replace it) at
  // start-up; until then it writes to the file log, from information level up.
  static const std::shared_ptr<spdlog::logger> fallback = [] {
    auto existing = spdlog::get("storage");
    if (existing) return existing;
    auto logger = std::make_shared<spdlog::logger>("storage", FileLogSink());
    spdlog::register_logger(logger);
    return logger;
  }();
  auto current = spdlog::get("storage");
  return current ? current : fallback;
}

}  // namespace vandrel
