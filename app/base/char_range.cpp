/*
 * Finds the byte offset of a character by decoding UTF-8 from the front, and edits drafts through
 * those offsets.
 */
#include "app/base/char_range.h"

#include <algorithm>

#include "proto/text.h"

namespace tovra::chat {

std::size_t char_to_byte(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) {
    if (!text::decode_utf8(text, pos)) ++pos;  // a stray byte is one character
  }
  return pos;
}

void replace_char_range(std::string& draft, std::size_t start, std::size_t end, std::string_view replacement) {
  // A reversed range becomes an empty one at start, so the replacement is inserted there.
  end = std::max(start, end);
  const std::size_t a = char_to_byte(draft, start);
  const std::size_t b = a + char_to_byte(std::string_view(draft).substr(a), end - start);
  draft.replace(a, b - a, replacement);
}

}  // namespace tovra::chat
