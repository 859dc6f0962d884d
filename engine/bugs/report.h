#pragma once
// What a bug report carries: the person's title and text, the program's
// version and platform, and, when they agree, an excerpt of the client's two
// log files ("tovra.previous.log" of the run before, "tovra.log" of this
// one) in the data folder. Blocking (file reads); any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "proto/records.h"

namespace tovra::bugs {

// Bytes of log attached to a report.
inline constexpr std::size_t LOG_BUDGET = 47'000;
inline constexpr std::string_view CURRENT_LOG = "tovra.log";
inline constexpr std::string_view PREVIOUS_LOG = "tovra.previous.log";

// The build's platform, "{os} ({architecture})", e.g. "linux (x86_64)".
std::string platform_text();

// The end of a log file as text, at most `limit` bytes: the whole text when
// it fits; otherwise from `limit` bytes before the end, moved forward to the
// next character and then past the next line break, so the excerpt starts at
// a line (from the character when no line break follows). Bytes that are not
// UTF-8 read as U+FFFD before the cut. A file that cannot be read gives "".
std::string log_tail(const std::filesystem::path& path, std::size_t limit);

// The previous run's tail (budget / 3) and this run's tail (the rest of the
// budget less 63 bytes of separators): this run's tail alone when the
// previous one is empty, else "--- the run before ---\n{previous}\n--- this
// run ---\n{current}".
std::string log_excerpt(const std::filesystem::path& data_dir, std::size_t budget = LOG_BUDGET);

// The report as sent: title and text trimmed of white space at both ends,
// this program's version and platform, and the log excerpt when
// `attach_log`, else an empty log.
BugReport make_report(std::string_view title, std::string_view body, bool attach_log,
                      const std::filesystem::path& data_dir);

}  // namespace tovra::bugs
