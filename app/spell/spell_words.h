#pragma once
// The words of a composer text worth spell checking, and the small text
// rules the checker shares: apostrophe normalisation and word segments.
// Positions are character (code point) indices; a range is [start, end).
// Pure functions, any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::spell {

using WordRange = std::pair<std::size_t, std::size_t>;

// Every U+2019 becomes the ASCII apostrophe.
std::string normalize_apostrophes(std::string_view word);

// The ranges of the words worth checking, in text order: code between
// backticks, web and mail addresses and dotted host names are masked; words
// must be at least two characters, carry no digit, be written below U+0250
// (or U+2019), and not follow one of # $ % & / : < @ \ _ nor precede _.
std::vector<WordRange> word_ranges(std::string_view text);

// Maximal runs of letters, digits and apostrophes (ASCII or U+2019), in
// order; used for member and role names and the user's own words.
std::vector<std::string> word_segments(std::string_view text);

// The characters [start, end) of a UTF-8 text.
std::string substring(std::string_view text, WordRange range);

}  // namespace tovra::spell
