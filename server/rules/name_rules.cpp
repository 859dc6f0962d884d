/*
 * Checks and normalises names and free text before they are kept. Display and channel names first
 * go through clean_text with their character limit, then through the ICU lower-casing here, which
 * repairs ill-formed UTF-8 beforehand. For display names the lower-cased form serves only for
 * comparison, while for text channels it becomes the result. Emoji names and control stripping
 * need no ICU.
 */
#include "server/rules/name_rules.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

#include "proto/text.h"

namespace tovra::control {

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Invalid bytes become U+FFFD so ICU never sees ill-formed input.
std::string well_formed(std::string_view text) {
  if (text::is_valid_utf8(text)) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = text::decode_utf8(text, pos);
    if (!cp) {
      // Moves on by a single byte, so valid characters after a bad byte are still decoded.
      ++pos;
      cp = U'\uFFFD';
    }
    text::append_utf8(out, *cp);
  }
  return out;
}

bool is_emoji_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string to_lower_full(std::string_view input) {
  std::string text = well_formed(input);
  if (text.empty()) return text;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return text;
  // Lower-casing grows UTF-8 text by at most a factor of 3 (e.g. U+0130).
  std::string out(text.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  // On overflow ICU returns the full length needed, so the second call gets a buffer of exactly
  // that size. The status must be cleared first, because ICU functions do nothing when entered
  // with a failure code. An exactly filled buffer yields only a "not terminated" warning, which
  // U_FAILURE does not count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map.get(), out.data(), n, text.data(), static_cast<int32_t>(text.size()), &status);
  }
  // Falls back to the repaired text with its letter case unchanged.
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool valid_emoji_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 32) return false;
  for (char c : name)
    if (!is_emoji_name_char(c)) return false;
  return true;
}

std::optional<std::string> clean_display_name(std::string_view text) {
  auto cleaned = clean_text(text, kDisplayNameLimit);
  if (!cleaned) return std::nullopt;
  std::string_view rest = *cleaned;
  // A name made only of "@" gives npos, which min turns into the full length, as remove_prefix
  // must not exceed the size. "@@Here" leaves "Here" and is refused below.
  rest.remove_prefix(std::min(rest.find_first_not_of('@'), rest.size()));
  std::string lower = to_lower_full(rest);
  if (lower == "here" || lower == "everyone") return std::nullopt;
  return cleaned;
}

std::optional<std::string> clean_channel_name(std::string_view text, bool voice) {
  auto cleaned = clean_text(text, kChannelNameLimit);
  if (!cleaned || voice) return cleaned;
  std::string lower = to_lower_full(*cleaned);
  // Split on white space again: lower-casing introduces none, but the rule
  // is stated on the lower-cased words, so do exactly that.
  std::string out;
  out.reserve(lower.size());
  bool in_gap = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    std::size_t start = pos;
    auto cp = text::decode_utf8(lower, pos);
    if (!cp) pos = start + 1;  // cannot happen for ICU output; keep the byte
    if (cp && text::is_white_space(*cp)) {
      // A gap is only remembered here and written before the next word, so a run of spaces gives
      // one "-" and none appears at either end: "Foo  Bar " becomes "foo-bar".
      in_gap = !out.empty();
      continue;
    }
    if (in_gap) out += '-';
    in_gap = false;
    out.append(lower, start, pos - start);
  }
  return out;
}

std::string strip_controls(std::string_view text, std::size_t max_chars) {
  std::string out;
  // A code point takes at most 4 bytes in UTF-8.
  out.reserve(std::min(text.size(), max_chars * 4));
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < text.size() && kept < max_chars) {
    std::size_t start = pos;
    auto cp = text::decode_utf8(text, pos);
    if (!cp) {
      pos = start + 1;
      text::append_utf8(out, U'\uFFFD');
      ++kept;
      continue;
    }
    // Dropped characters do not use up the limit: with max_chars 2, "a", tab, "b", "c" gives "ab".
    if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F)) continue;
    out.append(text, start, pos - start);
    ++kept;
  }
  return out;
}

}  // namespace tovra::control
