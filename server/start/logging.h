#pragma once
// Logging of the server's run: one sink on standard output shared by every
// target, levels from a filter text such as "tovra_server=info,warn". Lines
// go out through a bounded queue and a writer thread (log_writer.h): logging
// never waits for standard output; what does not fit is dropped and counted.
#include <spdlog/spdlog.h>

#include "proto/log_filter.h"

#include <chrono>
#include <cstdint>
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

// Text the run prints (the banner, "Shutting down..."): behind the log lines
// queued before it, never dropped; straight to stdio before install_logging.
void print_out(std::string text);

// Waits at most `limit` until everything queued is written; true when it
// was. The run calls it at its end.
bool finish_logging(std::chrono::milliseconds limit);

// Log lines dropped so far because standard output was not being read.
std::uint64_t dropped_log_lines();

}  // namespace tovra::lib
