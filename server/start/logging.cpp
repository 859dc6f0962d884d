#include "server/start/logging.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <mutex>

#include "server/start/log.h"

namespace tovra::lib {
namespace {

struct State {
  std::mutex mu;  // guards the two fields below; taken alone
  spdlog::sink_ptr sink;
  LogFilter filter;
};

State& state() {
  static State s;
  return s;
}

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
    if (entry.empty()) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      auto l = level_from(entry);
      if (!l) return std::nullopt;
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
    const bool covers = target == t || (target.size() > t.size() + 1 && target.substr(0, t.size()) == t &&
                                        target.substr(t.size(), 2) == "::");
    if (covers && t.size() >= best) {
      best = t.size();
      level = l;
    }
  }
  return level;
}

void install_logging(bool color) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const char* env = std::getenv(kLogFilterVariable);
  std::optional<LogFilter> f = env ? LogFilter::parse(env) : std::nullopt;
  s.filter = f ? *f : *LogFilter::parse(kDefaultLogFilter);
  if (color) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::always);
    s.sink = sink;
  } else {
    s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto l = spdlog::get(name)) return l;
  auto l = s.sink ? std::make_shared<spdlog::logger>(name, s.sink) : std::make_shared<spdlog::logger>(name);
  l->set_level(s.filter.level_for(name));
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

}  // namespace tovra::lib
