#pragma once
// Cleaning of names that people type: invisible characters out, white space
// folded, length capped. Client and server apply the same rules, so a name
// looks the same wherever it is shown. Pure functions; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::control {

// True for the control and invisible characters that strip_invisible removes:
// C0 and C1 controls (line breaks and tabs included), soft hyphen, zero-width
// and bidirectional format characters, fillers that render as nothing,
// variation selectors 1-15 (16, U+FE0F, stays), tag characters and the like.
bool is_invisible(char32_t cp);

// Returns `text` without the characters for which is_invisible is true; every
// other character stays, in order. Input is expected to be UTF-8; a byte that
// starts no valid sequence comes out as U+FFFD, so the result is always valid
// UTF-8.
std::string strip_invisible(std::string_view text);

// Cleans a typed name into a safe single-line form: strip_invisible, then the
// words between runs of Unicode white space joined by single spaces (nothing
// at either end), then at most `max_chars` code points (a cut just after a
// space keeps that space). Returns nullopt when nothing is left.
std::optional<std::string> clean_text(std::string_view text, std::size_t max_chars);

}  // namespace tovra::control
