/*
 * Walks the text one code point at a time, escaping or copying each into a quoted string, which
 * the error line then wraps with its prefix and line end.
 */
#include "bot/error_text.h"

#include <fmt/format.h>

#include "proto/text.h"

namespace tovra::bot {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    auto cp = text::decode_utf8(text, pos);
    if (!cp) {
      // Not text: shown as the replacement character rather than raw bytes.
      text::append_utf8(out, U'\uFFFD');
      // Skips a single byte, so decoding resumes at the very next one and the loop still advances.
      ++pos;
      continue;
    }
    switch (*cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
        else
          out.append(text, start, pos - start);
    }
  }
  out += '"';
  return out;
}

// The final line feed is the only raw one, since those within the text come out escaped.
std::string error_line(std::string_view text) { return "Error: " + debug_quoted(text) + "\n"; }

}  // namespace tovra::bot
