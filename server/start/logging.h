#pragma once
// Logging of the server's run: one sink on standard output shared by every
// target, levels from a filter text such as "tovra_server=info,warn".
#include <spdlog/spdlog.h>

#include "proto/log_filter.h"

#include <memory>
#include <string>
#include <string_view>

namespace tovra::lib {

inline constexpr const char* kDefaultLogFilter = "tovra_server=info,warn";

// Installs logging for the process: lines "time level target: message" on
// standard output, with colours exactly when `color`. The filter is read from
// SPDLOG_LEVEL; unset or unparsable gives "tovra_server=info,warn". Call
// once, before any task logs. Thread: the main thread.
void install_logging(bool color);

// The logger of a target ("tovra_server", "tovra_server::hub"), made on
// first use with the installed sink and the filter's level; without
// install_logging it logs nowhere. Thread: any.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace tovra::lib
