#pragma once
// Small Unicode helpers shared by the readers of text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::text {

// Unicode White_Space property (ICU), for one code point.
bool is_white_space(char32_t cp);

// Removes Unicode white space at both ends of valid UTF-8 text. Invalid
// sequences are left alone (they are not white space).
std::string_view trim_white_space(std::string_view s);

// Decodes one UTF-8 sequence at s[pos]; returns the code point and advances
// pos, or nullopt (pos unchanged) on an invalid, overlong or surrogate form.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos);

// True when the whole text is valid UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view s);

// Text as code points; each byte that starts no valid sequence becomes one
// U+FFFD, so positions stay stable on damaged text.
std::u32string to_code_points(std::string_view s);

// The UTF-8 form of code points.
std::string to_utf8(std::u32string_view s);

}  // namespace tovra::text
