#pragma once
// The log filter text that both programs read from SPDLOG_LEVEL (and use as
// their defaults): comma-separated entries, each a level ("warn") for every
// target or "target=level". A target also covers its children
// ("tovra_server" covers "tovra_server::hub"); the most specific entry wins.
// Levels: trace, debug, info, warn, error, off.
#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra {

inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

struct LogFilter {
  spdlog::level::level_enum fallback = spdlog::level::warn;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  // none when the text is empty or any entry does not parse.
  static std::optional<LogFilter> parse(std::string_view text);
  // The level that applies to a target such as "tovra_engine::net".
  spdlog::level::level_enum level_for(std::string_view target) const;
};

// The filter from SPDLOG_LEVEL when it is set and parses, else `fallback_text`
// (which must parse). Thread: any; reads the environment.
LogFilter log_filter_from_env(std::string_view fallback_text);

}  // namespace tovra
