#pragma once
// The client's logging: one sink for every target ("tovra", "tovra::app",
// "tovra_engine::net", ...), levels from the shared filter. Lines are
// "time level target: message"; no thread names or source locations.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tovra::app {

inline constexpr const char* kLogFile = "tovra.log";
inline constexpr const char* kPreviousLogFile = "tovra.previous.log";
inline constexpr const char* kDefaultLogFilter = "warn,tovra=info,tovra_engine=info";

struct LogSetup {
  // The path of "tovra.log" when logging goes to that file; none when it goes
  // to standard error.
  std::optional<std::filesystem::path> log_path;
  // The descriptor the log is written to (the file, or 2); the crash hook
  // writes to it directly.
  int fd = 2;
};

// Rotates "tovra.log" to "tovra.previous.log" in `data_dir` (failures
// ignored), recreates the folder, opens a fresh "tovra.log" and logs there
// without colours; when that fails, logs to standard error with colours
// unless NO_COLOR is non-empty. The filter comes from SPDLOG_LEVEL when valid,
// else the default. Call once, on the main thread, before any logging.
LogSetup install_logging(const std::filesystem::path& data_dir);

// Logs to standard error only (tests and tools that have no data folder).
void install_stderr_logging();

// The logger of a target, made on first use with the installed sink and the
// filter's level. Before installation it logs nowhere. Thread: any.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace tovra::app
