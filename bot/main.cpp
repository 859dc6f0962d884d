// The bot program: a headless client that joins a community by invite link,
// posts messages, joins a voice channel with a tone as its microphone and
// leaves after a given time.
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bot/driver.h"
#include "bot/error_text.h"
#include "bot/options.h"
#include "proto/log_sinks.h"
#include "proto/log_text.h"

int main(int argc, char** argv) {
  // Standard output carries only the bot's own lines; the engine's log goes
  // to standard error (warnings and worse unless SPDLOG_LEVEL says else).
  // Servers choose much of what is logged and printed: control characters
  // are escaped on both streams, so none reaches the terminal.
  auto log = std::make_shared<spdlog::logger>(
      "bot", std::make_shared<tovra::EscapingSink>(std::make_shared<spdlog::sinks::stderr_color_sink_mt>()));
  spdlog::register_logger(log);
  log->set_level(spdlog::level::warn);
  spdlog::set_default_logger(log);
  spdlog::cfg::load_env_levels();  // SPDLOG_LEVEL, when set

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto options = tovra::bot::read_options(args);
  if (options.help) {
    const std::string text = tovra::bot::usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const auto print = [](std::string_view text) {
    const std::string line = tovra::text::escape_controls(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  tovra::bot::Hooks hooks;
  hooks.warn = [](std::string_view text) {
    const std::string line = tovra::text::escape_controls(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  };
  auto status = tovra::bot::run(options, print, hooks);
  if (!status) {
    const auto line = tovra::bot::error_line(status.message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
