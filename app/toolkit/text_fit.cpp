#include "app/toolkit/text_fit.h"

#include "app/toolkit/draw.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

float width_of(TextStyle style, std::string_view text) { return measure_text(style, text).x; }

// Byte offsets just after each character of `text`.
std::vector<std::size_t> char_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!text::decode_utf8(text, pos)) ++pos;
    ends.push_back(pos);
  }
  return ends;
}

// The longest start of `text` (in bytes) no wider than `width`, by
// characters (at least one, so a line always moves on).
std::size_t chars_that_fit(TextStyle style, std::string_view text, float width, bool at_least_one) {
  const std::vector<std::size_t> ends = char_ends(text);
  std::size_t lo = 0, hi = ends.size();  // the count that fits lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (width_of(style, text.substr(0, ends[mid - 1])) <= width) lo = mid;
    else hi = mid - 1;
  }
  if (lo == 0) return at_least_one && !ends.empty() ? ends[0] : 0;
  return ends[lo - 1];
}

bool trailing_trim(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ';' || c == ':'; }

}  // namespace

std::string fit_text(TextStyle style, std::string_view text, float width) {
  if (width_of(style, text) <= width) return std::string(text);
  const float room = width - width_of(style, kEllipsis);
  if (room <= 0) return std::string(kEllipsis);
  // Whole words: the longest start that ends before a space and fits.
  std::size_t best = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ' ') continue;
    if (width_of(style, text.substr(0, i)) > room) break;
    best = i;
  }
  // Unless the words would leave more than a quarter of the room empty.
  if (best == 0 || width_of(style, text.substr(0, best)) < room * 0.75f) best = chars_that_fit(style, text, room, false);
  std::string_view kept = text.substr(0, best);
  while (!kept.empty() && trailing_trim(kept.back())) kept.remove_suffix(1);
  return std::string(kept) + std::string(kEllipsis);
}

std::vector<std::string> fit_lines(TextStyle style, std::string_view text, float width, int max_lines, bool* cut) {
  std::vector<std::string> lines;
  if (cut) *cut = false;
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty()) {
    if (static_cast<int>(lines.size()) + 1 >= max_lines) {
      std::string last = fit_text(style, rest, width);
      if (cut && last != rest) *cut = true;
      lines.push_back(std::move(last));
      break;
    }
    std::size_t end = 0;
    if (width_of(style, rest) <= width) {
      end = rest.size();
    } else {
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != ' ') continue;
        if (width_of(style, rest.substr(0, i)) > width) break;
        end = i;
      }
      if (end == 0) end = chars_that_fit(style, rest, width, true);
    }
    std::string_view line = rest.substr(0, end);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    lines.emplace_back(line);
    rest.remove_prefix(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  return lines;
}

}  // namespace tovra::app
