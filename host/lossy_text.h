#pragma once
// Turning bytes from a remote machine into text that is always valid UTF-8.
// Pure functions; any thread.
#include <string>
#include <string_view>

namespace tovra::host {

// Decodes UTF-8, replacing each invalid sequence (its longest start that
// could still have become a valid character, or else a single byte) with
// U+FFFD. A character cut in two by a chunk boundary becomes one U+FFFD per
// piece.
std::string lossy_utf8(std::string_view bytes);

// Valid UTF-8 text without the Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text);

// Valid UTF-8 text without the Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace tovra::host
