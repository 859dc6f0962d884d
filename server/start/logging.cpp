#include "server/start/logging.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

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

}  // namespace

void install_logging(bool color) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.filter = log_filter_from_env(kDefaultLogFilter);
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
