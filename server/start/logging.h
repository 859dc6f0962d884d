#pragma once
// Logging of the server's run: one sink on standard output shared by every
// target, levels from a filter text such as "tovra_server=info,warn".
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::lib {

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";
inline constexpr const char* kDefaultLogFilter = "tovra_server=info,warn";

// A parsed filter: comma-separated entries, each a level ("warn") for every
// target or "target=level"; a target also covers its children
// ("tovra_server" covers "tovra_server::hub"). The most specific entry wins.
// Levels: trace, debug, info, warn, error, off.
struct LogFilter {
  spdlog::level::level_enum fallback = spdlog::level::warn;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  // none when any entry does not parse.
  static std::optional<LogFilter> parse(std::string_view text);
  spdlog::level::level_enum level_for(std::string_view target) const;
};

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
