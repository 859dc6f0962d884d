#include "app/base/message_texts.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <limits>

namespace tovra::chat {
namespace {

// The local broken-down time of `ms`, or of `now` when out of range.
std::tm local(std::int64_t ms, std::int64_t now) {
  std::tm tm{};
  auto convert = [&](std::int64_t v) {
    // Floor division keeps times before 1970 on the right second.
    std::int64_t secs = v / 1000;
    if (v % 1000 < 0) --secs;
    if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max())
      return false;
    const std::time_t t = static_cast<std::time_t>(secs);
    return localtime_r(&t, &tm) != nullptr;
  };
  if (!convert(ms) && !convert(now)) {
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &tm);
  }
  return tm;
}

std::string format(const std::tm& tm, const char* pattern) {
  // The patterns here use only names and numbers the C locale spells out in
  // English; strftime reads LC_TIME, which the client never changes from "C".
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::int64_t day_of(const std::tm& tm) {
  return (std::int64_t{tm.tm_year} + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The local day before `tm`'s.
std::int64_t day_before(std::tm tm) {
  tm.tm_mday -= 1;
  tm.tm_hour = 12;  // noon: far from any daylight-saving change
  tm.tm_isdst = -1;
  std::mktime(&tm);
  return day_of(tm);
}

}  // namespace

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t local_day(std::int64_t ms, std::int64_t now) { return day_of(local(ms, now)); }

std::string day_label(std::int64_t ms, std::int64_t now) {
  const std::tm tm = local(ms, now), today = local(now, now);
  if (day_of(tm) == day_of(today)) return "Today";
  if (day_of(tm) == day_before(today)) return "Yesterday";
  return format(tm, "%B %-d, %Y");
}

std::string message_time_text(std::int64_t ms, std::int64_t now) {
  const std::tm tm = local(ms, now), today = local(now, now);
  const std::string time = format(tm, "%-I:%M %p");
  if (day_of(tm) == day_of(today)) return "Today at " + time;
  if (day_of(tm) == day_before(today)) return "Yesterday at " + time;
  return fmt::format("{}/{}/{} {}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, time);
}

std::string short_time_text(std::int64_t ms, std::int64_t now) { return format(local(ms, now), "%-I:%M"); }

std::string member_since_date(std::int64_t ms, std::int64_t now) { return format(local(ms, now), "%b %-d, %Y"); }

std::string one_line_snippet(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += c;
    }
    // A character starts at every byte that is not a UTF-8 continuation.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  if (chars <= n) return out;
  std::size_t seen = 0, cut = 0;
  for (; cut < out.size(); ++cut) {
    if ((static_cast<unsigned char>(out[cut]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return out.substr(0, cut) + "\u2026";
}

}  // namespace tovra::chat
