#include "app/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "proto/log_filter.h"
#include "proto/log_sinks.h"

namespace tovra::app {
namespace fs = std::filesystem;

namespace {

// Writes formatted lines to a descriptor that the crash hook also uses, so a
// crash line lands in the same file in order.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // best effort: a full disk must not stop the client
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

struct State {
  std::mutex mu;  // guards the fields below; taken alone
  spdlog::sink_ptr sink;
  LogFilter filter;
};

State& state() {
  static State s;
  return s;
}

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

void install(spdlog::sink_ptr inner) {
  spdlog::drop_all();  // loggers made before hold the old sink
  // Servers choose much of what is logged (close reasons, names, error
  // texts): control characters are escaped for every target.
  spdlog::sink_ptr sink = std::make_shared<EscapingSink>(std::move(inner));
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.filter = log_filter_from_env(kDefaultLogFilter);
    s.sink = sink;
  }
  // Code that logs through spdlog's default logger lands in the same place.
  auto def = std::make_shared<spdlog::logger>("tovra", sink);
  def->set_level(s.filter.level_for("tovra"));
  def->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(def);
}

bool no_color() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

}  // namespace

void install_stderr_logging() {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(no_color() ? spdlog::color_mode::never
                                                                                   : spdlog::color_mode::always);
  install(sink);
}

LogSetup install_logging(const fs::path& data_dir) {
  std::error_code ec;
  fs::rename(data_dir / kLogFile, data_dir / kPreviousLogFile, ec);
  LogSetup setup;
  fs::create_directories(data_dir, ec);
  if (!ec) {
    const fs::path path = data_dir / kLogFile;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0666);
    if (fd >= 0) {
      // Kept open for the life of the process: the crash hook may write to it
      // from any thread at any time.
      setup.log_path = path;
      setup.fd = fd;
      install(std::make_shared<FdSink>(fd));
      return setup;
    }
  }
  install_stderr_logging();
  return setup;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  const std::string name(target);
  State& s = state();
  std::lock_guard lock(s.mu);
  if (name == "tovra" && s.sink) return spdlog::default_logger();
  if (auto l = spdlog::get(name)) return l;
  auto l = s.sink ? std::make_shared<spdlog::logger>(name, s.sink) : std::make_shared<spdlog::logger>(name);
  l->set_level(s.filter.level_for(name));
  l->flush_on(spdlog::level::trace);
  if (s.sink) spdlog::register_logger(l);
  return l;
}

}  // namespace tovra::app
