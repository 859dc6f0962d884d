#pragma once
// Text tests behind the mention check and the feature list. Pure functions;
// any thread.
#include <span>
#include <string>
#include <string_view>

namespace tovra::state {

// Whether `text` mentions `name`: an "@" followed by exactly the bytes of
// `name`, preceded by the start of the text, Unicode white space, "(", "["
// or "{", and followed by the end of the text or a character that is neither
// a Unicode letter or digit nor "_". False for an empty name. Callers
// lower-case both sides first for a case-blind test.
bool mentions_name(std::string_view text, std::string_view name);

// Whether `list` holds exactly `text` (byte equality).
bool contains_text(std::span<const std::string> list, std::string_view text);

// Unicode lower case (root locale, with context such as a final sigma) of
// UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string lower_case(std::string_view text);

}  // namespace tovra::state
