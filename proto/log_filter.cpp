/*
 * Turns a comma-separated filter text into a default level plus a list of target levels, and looks
 * up the level for a target by its longest covering entry. One bad entry rejects the whole text,
 * so a filter is never half applied.
 */
#include "proto/log_filter.h"

#include <cstdlib>

namespace tovra {
namespace {

std::optional<spdlog::level::level_enum> level_from(std::string_view s) {
  using L = spdlog::level::level_enum;
  if (s == "trace") return L::trace;
  if (s == "debug") return L::debug;
  if (s == "info") return L::info;
  if (s == "warn") return L::warn;
  if (s == "error") return L::err;
  if (s == "off") return L::off;
  return std::nullopt;
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  if (text.empty()) return std::nullopt;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Stray commas are tolerated: "info,,a=debug" parses like "info,a=debug".
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      auto l = level_from(entry);
      if (!l) return std::nullopt;
      // A later bare level replaces an earlier one.
      f.fallback = *l;
      continue;
    }
    auto target = entry.substr(0, eq);
    auto l = level_from(entry.substr(eq + 1));
    if (target.empty() || !l) return std::nullopt;
    f.targets.emplace_back(std::string(target), *l);
  }
  return f;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best = 0;
  auto level = fallback;
  for (const auto& [t, l] : targets) {
    // The "::" check stops partial names: "a" covers "a::b" but not "ab::c".
    const bool covers = target == t || (target.size() > t.size() + 1 && target.substr(0, t.size()) == t &&
                                        target.substr(t.size(), 2) == "::");
    // Length decides, whatever the order of entries; with >=, the later of two equal targets wins.
    if (covers && t.size() >= best) {
      best = t.size();
      level = l;
    }
  }
  return level;
}

LogFilter log_filter_from_env(std::string_view fallback_text) {
  const char* env = std::getenv(kLogFilterVariable);
  // A variable that is set but does not parse is treated like an unset one.
  std::optional<LogFilter> f = env ? LogFilter::parse(env) : std::nullopt;
  return f ? *f : *LogFilter::parse(fallback_text);
}

}  // namespace tovra
