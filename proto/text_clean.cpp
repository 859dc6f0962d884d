/*
 * Filters typed names in one pass over their code points, with bad bytes already replaced before
 * any rule sees them. clean_text uses the same invisibility test as strip_invisible, but holds
 * each space back until a visible character follows, which folds runs and drops trailing space
 * without a second pass.
 */
#include "proto/text_clean.h"

#include "proto/text.h"

namespace tovra::control {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint.
constexpr Range kInvisible[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F},   {0x2800, 0x2800},   {0x3164, 0x3164},   {0xFE00, 0xFE0E},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1D159, 0x1D159}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

// Calls f(code point) for each character; invalid bytes read as U+FFFD.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto cp = text::decode_utf8(s, pos);
    if (!cp) {
      ++pos;
      cp = U'\uFFFD';
    }
    f(*cp);
  }
}

}  // namespace

bool is_invisible(char32_t cp) {
  if (cp >= 0x00A0 && cp < 0x00AD) return false;  // the common Latin-1 case, quickly
  for (const Range& r : kInvisible) {
    // Relies on the table's order: 0x2010 lies past 0x200F and returns here at 0x202A.
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

std::string strip_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t cp) {
    if (!is_invisible(cp)) text::append_utf8(out, cp);
  });
  return out;
}

std::optional<std::string> clean_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size() < 256 ? text.size() : 256);
  std::size_t kept = 0;
  bool pending_space = false;  // white space seen since the last kept word character
  // The walk cannot be stopped from the callback, so this flag makes the remaining characters
  // no-ops.
  bool full = false;
  for_each_code_point(text, [&](char32_t cp) {
    // Tested before white space: a tab is both, and must vanish rather than separate words.
    if (full || is_invisible(cp)) return;
    if (text::is_white_space(cp)) {
      pending_space = !out.empty();
      return;
    }
    if (pending_space) {
      // The space uses up one character of the limit. "abc def" gives "abc " at 4, but "abc" at 3.
      if (kept == max_chars) { full = true; return; }
      out += ' ';
      ++kept;
      pending_space = false;
    }
    if (kept == max_chars) { full = true; return; }
    text::append_utf8(out, cp);
    ++kept;
  });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tovra::control
