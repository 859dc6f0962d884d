/*
 * Keeps the process's one sink, writer and filter in a shared state behind a mutex, and makes
 * named loggers from them. install_logging has to run before the first logger is made: a logger
 * registered earlier has no sink, and later lookups return that same one.
 */
#include "server/start/logging.h"

#include <unistd.h>

#include <spdlog/pattern_formatter.h>

#include <cstdio>
#include <mutex>

#include "server/start/log.h"
#include "server/start/log_writer.h"

namespace tovra::lib {
namespace {

struct State {
  std::mutex mu;  // guards the two fields below; taken alone
  spdlog::sink_ptr sink;
  std::shared_ptr<LogWriter> writer;
  // Also read and written with mu held.
  LogFilter filter;
};

// The local static is built on first use, and the language makes that safe between threads.
State& state() {
  static State s;
  return s;
}

}  // namespace

void install_logging(bool color) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.filter = log_filter_from_env(kDefaultLogFilter);
  // What stdio holds so far goes first; from here on the writer alone
  // writes standard output.
  std::fflush(stdout);
  // A repeated call keeps the existing writer, so there is still one thread writing standard
  // output.
  if (!s.writer) s.writer = std::make_shared<LogWriter>(STDOUT_FILENO);
  s.sink = std::make_shared<QueueSink>(s.writer, color);
  // %^ and %$ mark the level as the colour range that QueueSink::format wraps in escape codes.
  s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc));
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  State& s = state();
  std::lock_guard lock(s.mu);
  // Lookup and registration happen under one lock; otherwise two threads could both miss, and
  // spdlog throws when a name is registered twice.
  if (auto l = spdlog::get(name)) return l;
  auto l = s.sink ? std::make_shared<spdlog::logger>(name, s.sink) : std::make_shared<spdlog::logger>(name);
  l->set_level(s.filter.level_for(name));
  l->flush_on(spdlog::level::trace);
  spdlog::register_logger(l);
  return l;
}

void print_out(std::string text) {
  std::shared_ptr<LogWriter> writer;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    writer = s.writer;
  }
  if (writer) {
    writer->push_text(std::move(text));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The pointer is copied and the lock released before waiting, so a slow drain doesn't block
// logger() or print_out. With no writer there is nothing to wait for, and the result is true.
bool finish_logging(std::chrono::milliseconds limit) {
  std::shared_ptr<LogWriter> writer;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    writer = s.writer;
  }
  return !writer || writer->drain(limit);
}

std::uint64_t dropped_log_lines() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.writer ? s.writer->dropped() : 0;
}

}  // namespace tovra::lib
