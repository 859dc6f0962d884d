#pragma once
// The texts around messages: day labels, time stamps, the join date of the
// profile card and one-line snippets. Times are Unix milliseconds shown in
// the local time zone (localtime_r, strftime in the C locale); a time the
// date library cannot convert is taken as `now`.
//
// Thread: any (no shared state; the time zone is the process's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::chat {

// Unix milliseconds of the wall clock.
std::int64_t now_ms();

// The local calendar day of `ms` as year * 10000 + month * 100 + day; the
// day of `now` when `ms` is out of range.
std::int64_t local_day(std::int64_t ms, std::int64_t now);

// "Today", "Yesterday", else "%B %-d, %Y" ("March 4, 2026").
std::string day_label(std::int64_t ms, std::int64_t now = now_ms());
// "Today at 3:07 PM", "Yesterday at 3:07 PM", else "3/4/2026 3:07 PM".
std::string message_time_text(std::int64_t ms, std::int64_t now = now_ms());
// "%-I:%M" ("3:07"), beside a continued message.
std::string short_time_text(std::int64_t ms, std::int64_t now = now_ms());
// "%b %-d, %Y" ("Mar 4, 2026").
std::string member_since_date(std::int64_t ms, std::int64_t now = now_ms());

// Line breaks become spaces; more than n characters are cut to n and "…".
std::string one_line_snippet(std::string_view text, std::size_t n);

}  // namespace tovra::chat
