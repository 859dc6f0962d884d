/*
 * Builds a bug report from the user's text, the build's platform and, on request, the ends of two
 * log files. The excerpt shares one byte budget between the logs: the earlier run is read first,
 * and what it leaves unused goes to the current run.
 */
#include "engine/bugs/report.h"

#include "proto/pretty_json_writer.h"
#include "proto/read_file.h"
#include "proto/text.h"
#include "proto/version.h"

namespace tovra::bugs {
namespace {

#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#else
constexpr std::string_view kOs = "unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Bytes of separator text between the two tails, reserved from the budget.
constexpr std::size_t kSeparatorBytes = 63;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string platform_text() { return std::string(kOs) + " (" + std::string(kArch) + ")"; }

std::string log_tail(const std::filesystem::path& path, std::size_t limit) {
  auto read = read_file_if_exists(path);
  if (!read || !*read) return "";
  // Converted before measuring, because a replacement character takes three bytes and can make the
  // text longer than the file.
  std::string text = json::valid_utf8_or_replacement(**read);
  if (text.size() <= limit) return text;
  std::size_t start = text.size() - limit;
  while (start < text.size() && is_continuation(text[start])) ++start;
  // For 100 bytes and a limit of 40 the cut starts at 60; with a line break at 71 the text starts
  // at 72 and has 28 bytes.
  const std::size_t line_end = text.find('\n', start);
  if (line_end != std::string::npos) start = line_end + 1;
  return text.substr(start);
}

std::string log_excerpt(const std::filesystem::path& data_dir, std::size_t budget) {
  const std::string previous = log_tail(data_dir / PREVIOUS_LOG, budget / 3);
  const std::size_t used = previous.size() + kSeparatorBytes;
  // With a budget of 47000 the earlier log gets at most 15666 bytes, which leaves at least 31271
  // here. The test keeps the unsigned subtraction from wrapping when the budget is tiny.
  const std::string current = log_tail(data_dir / CURRENT_LOG, budget > used ? budget - used : 0);
  if (previous.empty()) return current;
  return "--- the run before ---\n" + previous + "\n--- this run ---\n" + current;
}

BugReport make_report(std::string_view title, std::string_view body, bool attach_log,
                      const std::filesystem::path& data_dir) {
  BugReport r;
  r.title = std::string(text::trim_white_space(title));
  r.body = std::string(text::trim_white_space(body));
  r.app_version = std::string(VERSION);
  r.os = platform_text();
  if (attach_log) r.log = log_excerpt(data_dir, LOG_BUDGET);
  return r;
}

}  // namespace tovra::bugs
