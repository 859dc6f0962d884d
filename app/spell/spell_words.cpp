/*
 * Works on code points, so one index means one character whatever its byte length. word_ranges
 * first masks code and addresses, then scans for words and drops those that touch a mask or break
 * a character rule. word_segments is a looser split for names, and substring turns a range back
 * into bytes.
 */
#include "app/spell/spell_words.h"

#include <unicode/uchar.h>

#include "proto/text.h"

namespace tovra::spell {
namespace {

constexpr char32_t kRightQuote = 0x2019;

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Covers more than decimal digits: letter-like numbers such as Roman numeral signs and others such
// as ½ count too.
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_char(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_apostrophe(char32_t c) { return c == U'\'' || c == kRightQuote; }

std::u32string lower(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return out;
}

// A letter or digit, a dot and a letter or digit in a row.
bool has_dotted_name(std::u32string_view t) {
  // Written as i + 2 < size because size - 2 would wrap round for a text shorter than two
  // characters.
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    if (is_word_char(t[i]) && t[i + 1] == U'.' && is_word_char(t[i + 2])) return true;
  return false;
}

bool masks_token(std::u32string_view token) {
  const std::u32string l = lower(token);
  if (l.find(U"://") != std::u32string::npos) return true;
  if (l.find(U'@') != std::u32string::npos && l.find(U'.') != std::u32string::npos) return true;
  if (l.starts_with(U"www.")) return true;
  return token.size() >= 3 && has_dotted_name(token);
}

bool blocks_before(char32_t c) {
  switch (c) {
    case U'#': case U'$': case U'%': case U'&': case U'/': case U':': case U'<': case U'@': case U'\\': case U'_':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string normalize_apostrophes(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    // Comparing bytes is enough, since this sequence cannot start inside another UTF-8 character.
    // Near the end substr returns fewer bytes, which simply do not match.
    if (word.substr(i, 3) == "\xE2\x80\x99") {
      out.push_back('\'');
      i += 3;
    } else {
      out.push_back(word[i++]);
    }
  }
  return out;
}

std::vector<WordRange> word_ranges(std::string_view text_utf8) {
  const std::u32string t = text::to_code_points(text_utf8);
  const std::size_t n = t.size();
  std::vector<bool> masked(n, false);

  // Code: backticks pair up from the start; an unpaired one masks the rest.
  bool in_code = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (t[i] == U'`') {
      masked[i] = true;
      in_code = !in_code;
    } else if (in_code) {
      masked[i] = true;
    }
  }

  // Addresses and host names, token by token.
  for (std::size_t i = 0; i < n;) {
    if (text::is_white_space(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && !text::is_white_space(t[j])) ++j;
    // The whole token is masked, not just the address: "teh,exampel.com" hides "teh" as well.
    if (masks_token(std::u32string_view(t).substr(i, j - i)))
      for (std::size_t k = i; k < j; ++k) masked[k] = true;
    i = j;
  }

  std::vector<WordRange> out;
  for (std::size_t i = 0; i < n;) {
    if (!is_word_char(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n) {
      if (is_word_char(t[j])) {
        ++j;
      } else if (is_apostrophe(t[j]) && j + 1 < n && is_alphabetic(t[j + 1])) {
        // Steps over the apostrophe and the letter after it together, so a closing quote stays
        // outside the word. A leading one is never included, as a word starts at a letter or
        // digit.
        j += 2;
      } else {
        break;
      }
    }
    bool keep = j - i >= 2;
    if (keep && i > 0 && blocks_before(t[i - 1])) keep = false;
    // In "the_Great" this drops "the", and the test before it drops "Great".
    if (keep && j < n && t[j] == U'_') keep = false;
    // One bad character rejects the whole word, so "teh2" is not reported as "teh". U+2019 lies
    // above the limit and needs its exemption for "don’t" to be kept.
    for (std::size_t k = i; keep && k < j; ++k)
      if ((t[k] >= 0x250 && t[k] != kRightQuote) || is_numeric(t[k]) || masked[k]) keep = false;
    if (keep) out.emplace_back(i, j);
    // Moves past rejected words too, so no tail of one is scanned as a new word.
    i = j;
  }
  return out;
}

// Keeps what word_ranges would drop, such as "42x", single letters and apostrophes at either end.
std::vector<std::string> word_segments(std::string_view text_utf8) {
  const std::u32string t = text::to_code_points(text_utf8);
  std::vector<std::string> out;
  std::string current;
  for (char32_t c : t) {
    if (is_word_char(c) || is_apostrophe(c)) {
      text::append_utf8(current, c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  // A segment that runs to the end of the text has no separator after it to push it out.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string substring(std::string_view text_utf8, WordRange range) {
  // `begin` starts at the text's size to mean "not found", so a range starting past the end gives
  // an empty string; one that only ends past it is cut short.
  std::size_t pos = 0, index = 0, begin = text_utf8.size();
  while (pos < text_utf8.size() && index < range.second) {
    if (index == range.first) begin = pos;
    const std::size_t before = pos;
    if (!text::decode_utf8(text_utf8, pos)) pos = before + 1;
    ++index;
  }
  if (range.first >= range.second || begin >= text_utf8.size()) return {};
  // For "naïve teh" and {6, 9} the two-byte ï shifts the cut to bytes 7 to 10.
  return std::string(text_utf8.substr(begin, pos - begin));
}

}  // namespace tovra::spell
