#pragma once
// Times shown to the user: Unix milliseconds in the local time zone through
// a strftime pattern (glibc's, so "%-d" drops the leading zero). Dates
// outside the years -262143 to 262142 have no text (the empty text).
//
// Thread: any (localtime_r reads the time zone).
#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::app {

// "Mar 5, 2:07 PM": a bug report's date.
inline constexpr std::string_view kReportTimeFormat = "%b %-d, %-I:%M %p";
// "Mar 5, 2024 at 2:07 PM": a backup's date.
inline constexpr std::string_view kBackupTimeFormat = "%b %-d, %Y at %-I:%M %p";

std::string local_time_text(std::int64_t unix_ms, std::string_view format);

}  // namespace tovra::app
