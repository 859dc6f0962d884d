/*
 * Finds mentions by testing each "@" in turn: the name's bytes must follow, then the characters on
 * both sides must allow it. Matching is by exact bytes, so case-blind callers pass both texts
 * through the lower-casing here, which has a quick path for ASCII and leaves the rest to ICU.
 */
#include "engine/state/mentions.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "proto/text.h"

namespace tovra::state {
namespace {

// The code point that ends just before `pos`, or none for invalid UTF-8.
std::optional<char32_t> code_point_before(std::string_view s, std::size_t pos) {
  // Steps back over at most three continuation bytes to a possible lead byte; `pos` must be at
  // least 1. For U+3000, stored as E3 80 80 and ending at 3, it goes from index 2 to 0.
  std::size_t start = pos - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back) --start;
  std::size_t at = start;
  auto cp = text::decode_utf8(s, at);
  // The decoded character must end exactly at `pos`, or stray continuation bytes after it would
  // pass as part of it.
  if (!cp || at != pos) return std::nullopt;
  return cp;
}

bool opens_mention(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char c = text[at - 1];
  if (c == '(' || c == '[' || c == '{') return true;
  auto cp = code_point_before(text, at);
  return cp && text::is_white_space(*cp);
}

bool closes_mention(std::string_view text, std::size_t end) {
  if (end == text.size()) return true;
  std::size_t at = end;
  auto cp = text::decode_utf8(text, at);
  if (!cp) return true;  // a broken byte is no part of a name
  return !(*cp == U'_' || u_isalnum(static_cast<UChar32>(*cp)));
}

}  // namespace

bool mentions_name(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // A failed candidate does not end the search: for "ann", the text "@annabel @ann" fails at the
    // first "@", where "a" follows the name, and matches at the second.
    if (text.compare(at + 1, name.size(), name) != 0) continue;
    if (opens_mention(text, at) && closes_mention(text, at + 1 + name.size())) return true;
  }
  return false;
}

bool contains_text(std::span<const std::string> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string lower_case(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Straight from UTF-8 to UTF-8, without a UTF-16 copy; "" is the root locale.
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // If ICU reports a failure, the text comes back unchanged rather than cut short.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace tovra::state
