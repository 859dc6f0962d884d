/*
 * The recorded ranges count code points while std::string counts bytes, so ranges are checked or
 * clamped against the draft's code point count before they become byte offsets. A recorded word or
 * selection can be older than the draft: the word is compared with the text now at its range, the
 * selection only with the draft's length, and a paste clamps its range instead of refusing.
 */
#include "app/chat/composer_menu_rules.h"

#include <algorithm>

#include "app/base/char_range.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

std::string chars_between(const std::string& text, std::size_t start, std::size_t end) {
  const std::size_t from = char_to_byte(text, start), to = char_to_byte(text, end);
  return text.substr(from, to - from);
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::size_t> apply_spelling_fix(std::string& draft, const TextMenuWord& word,
                                              std::string_view suggestion) {
  const std::size_t n = text::count_code_points(draft);
  // Checked before chars_between, where a reversed range would make `to - from` wrap round to a
  // huge length.
  if (word.start > word.end || word.end > n) return std::nullopt;
  if (chars_between(draft, word.start, word.end) != word.text) return std::nullopt;
  replace_char_range(draft, word.start, word.end, suggestion);
  return word.start + text::count_code_points(suggestion);
}

bool add_spell_word(std::vector<std::string>& words, std::string_view word) {
  for (const auto& w : words)
    if (same_ignoring_ascii_case(w, word)) return false;
  words.emplace_back(word);
  return true;
}

std::string_view menu_spell_language(std::string_view code) {
  if (code == "es" || code == "fr" || code == "en-GB") return code;
  return "en-US";
}

std::optional<std::string> menu_selection_text(const std::string& draft, const TextMenuState& menu) {
  if (!menu.selection_valid || menu.selection_start >= menu.selection_end) return std::nullopt;
  if (menu.selection_end > text::count_code_points(draft)) return std::nullopt;
  return chars_between(draft, menu.selection_start, menu.selection_end);
}

std::size_t paste_text(std::string& draft, std::optional<std::pair<std::size_t, std::size_t>> range,
                       std::string_view clip) {
  const std::size_t n = text::count_code_points(draft);
  // The range may come in either order and reach past the end: in a draft of 3 characters, (9, 1)
  // becomes 1 to 3, and no range becomes 3 to 3, which appends.
  auto [a, b] = range.value_or(std::pair{n, n});
  std::size_t start = std::min(std::min(a, b), n), end = std::min(std::max(a, b), n);
  replace_char_range(draft, start, end, clip);
  return start + text::count_code_points(clip);
}

}  // namespace tovra::chat
