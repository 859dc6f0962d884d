#pragma once
// The engine's named loggers: clones of the default logger under a target
// name ("tovra_engine", "tovra_engine::server"), made on first use.
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace tovra::lib {

// The logger registered as `name`, made from the default logger when none
// is. Thread: any.
std::shared_ptr<spdlog::logger> named_logger(const std::string& name);

}  // namespace tovra::lib
