#pragma once
// Character (code point) positions in UTF-8 drafts: the composer's caret and
// the editor's ranges count characters, the text is bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::chat {

// The byte offset of character `index`; past the end gives the size.
std::size_t char_to_byte(std::string_view text, std::size_t index);

// Replaces characters [start, end) by `replacement`; indices past the end
// count as the end.
void replace_char_range(std::string& draft, std::size_t start, std::size_t end, std::string_view replacement);

}  // namespace tovra::chat
