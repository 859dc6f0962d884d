#pragma once
// Log targets of the engine's audio code ("tovra_engine::audio::dfn", ...).
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace tovra::audio {

// The logger registered in spdlog's registry under `target`; when none is,
// one is made on the default logger's sinks (and the registry's level for
// that name) and registered, so a host that installs logging first decides
// where the lines go. Thread: any.
std::shared_ptr<spdlog::logger> log_target(const std::string& target);

}  // namespace tovra::audio
