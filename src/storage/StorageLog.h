#pragma once
// The storage layer's logger ("storage"), created on first use; it writes to the file log.

#include <memory>

#include <spdlog/logger.h>

namespace vandrel {

std::shared_ptr<spdlog::logger> StorageLog();

}  // namespace vandrel
