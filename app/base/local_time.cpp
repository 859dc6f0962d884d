#include "app/base/local_time.h"

#include <ctime>

namespace tovra::app {
namespace {
// Seconds from 1970 to the start of year -262143 and to the end of 262142
// (proleptic Gregorian calendar).
constexpr std::int64_t kFirstSecond = -8334601315200LL;
constexpr std::int64_t kLastSecond = 8210266876799LL;
}  // namespace

std::string local_time_text(std::int64_t unix_ms, std::string_view format) {
  // Whole seconds towards the past, so -1 ms is 23:59:59 of the day before.
  const std::int64_t secs = unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0);
  if (secs < kFirstSecond || secs > kLastSecond) return {};
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char out[128];
  const std::string f(format);
  const std::size_t n = std::strftime(out, sizeof out, f.c_str(), &tm);
  return std::string(out, n);
}

}  // namespace tovra::app
