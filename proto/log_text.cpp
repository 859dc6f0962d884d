/*
 * Makes text fit for a log line in two ways: log_text also escapes quotes and backslashes and
 * limits the length, while escape_controls touches just control characters and invalid bytes. Both
 * step through the text one UTF-8 sequence at a time. A byte that starts no sequence is escaped
 * alone and the walk resumes at the next byte, so damage in one place does not swallow what
 * follows.
 */
#include "proto/log_text.h"

#include <fmt/format.h>

namespace tovra::text {
namespace {

// Length of the UTF-8 sequence starting at s[i], 0 when it is not valid.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes; a lone continuation byte such
  // as 0x80 matches nothing and gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // Must precede the loop, which would otherwise read past the end of a sequence cut short.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string log_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), max_chars * 2) + 2);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested before a character is taken, so a text of exactly max_chars gets no mark: with a
    // limit of 3, "abc" stays whole and "abcd" becomes "abc…".
    if (chars == max_chars) {
      out += "\xE2\x80\xA6";
      break;
    }
    // Counts input characters, not output: an escape or an invalid byte counts as one, however
    // long its written form.
    ++chars;
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += fmt::format("\\x{{{:02x}}}", b);
      ++i;
      continue;
    }
    if (n == 1) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (b < 0x20 || b == 0x7F) out += fmt::format("\\u{{{:02x}}}", b);
          else out += static_cast<char>(b);
      }
    } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += fmt::format("\\u{{{:02x}}}", static_cast<unsigned char>(text[i + 1]));  // C1 control
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

namespace {

// Whether the character at s[i] (n bytes, n == 0 for an invalid byte) must be
// escaped in a log line.
bool needs_escape(std::string_view s, std::size_t i, std::size_t n) {
  if (n == 0) return true;
  const auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) return b < 0x20 || b == 0x7F;
  return n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
}

}  // namespace

bool has_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Printable ASCII skips the decoding, which keeps the usual message cheap to check.
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    if (needs_escape(text, i, n)) return true;
    // Here n is at least 1, because needs_escape returns true for 0; the loop therefore always
    // advances.
    i += n;
  }
  return false;
}

std::string escape_controls(std::string_view text) {
  if (!has_controls(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_length(text, i);
    if (!needs_escape(text, i, n)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (n == 0) {
      out += fmt::format("\\x{{{:02x}}}", b);
      ++i;
      continue;
    }
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Of the two-byte sequences, only those led by 0xC2 that needs_escape picked get here, so
      // the second byte is the code point.
      default: out += fmt::format("\\u{{{:02x}}}", n == 2 ? static_cast<unsigned char>(text[i + 1]) : b);
    }
    i += n;
  }
  return out;
}

}  // namespace tovra::text
