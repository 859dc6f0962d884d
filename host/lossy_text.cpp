#include "host/lossy_text.h"

#include <cstdint>

#include "proto/text.h"

namespace tovra::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The allowed range of the second byte after a lead byte (the later bytes
// are always 0x80..0xBF), and how many continuation bytes the lead needs;
// need 0 for a byte that starts nothing.
struct Lead {
  int need;
  std::uint8_t lo, hi;
};

Lead lead_of(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    std::size_t j = i + 1;
    int got = 0;
    while (got < lead.need && j < bytes.size()) {
      const auto c = static_cast<std::uint8_t>(bytes[j]);
      const bool fits = got == 0 ? (c >= lead.lo && c <= lead.hi) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++j;
      ++got;
    }
    if (lead.need > 0 && got == lead.need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

std::string_view trim_end_white_space(std::string_view text) {
  // Walk forward remembering where the last non-space character ended.
  std::size_t end = 0, pos = 0;
  while (pos < text.size()) {
    auto cp = text::decode_utf8(text, pos);
    if (!cp) {
      ++pos;
      end = pos;
      continue;
    }
    if (!text::is_white_space(*cp)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return text::trim_white_space(text); }

}  // namespace tovra::host
