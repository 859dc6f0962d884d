/*
 * Converts bytes to unpadded Base64 text and back. Both directions rest on one alphabet: encode
 * indexes it directly, and decode_strict uses a reverse table built from it at compile time, so
 * the two cannot drift apart. decode_lenient only cleans up the ends of its input and leaves every
 * other check to decode_strict.
 */
#include "proto/base64.h"

#include <array>

#include <fmt/format.h>

#include "proto/text.h"

namespace tovra::base64 {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Has an entry for all 256 byte values, so a lookup by unsigned char needs no bounds check; -1
// marks bytes outside the alphabet.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds 4n/3 up, which is the exact length: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // The missing low bits stay zero, as decode_strict demands: the single byte 255 becomes indexes
  // 63 and 48, "_w".
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string encode(std::string_view bytes) {
  return encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<Bytes> decode_strict(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (kTable[c] < 0) return make_error(fmt::format("invalid byte {}, offset {}", c, i));
  }
  // One character over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return make_error(fmt::format("invalid input length {}", text.size()));

  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[c]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Example: "_x" ends in index 49, whose low 4 bits are 1, so it is refused, while "_w" (48)
  // passes. Leftover bits imply a non-empty text, so size() - 1 cannot wrap.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::size_t last = text.size() - 1;
    return make_error(fmt::format("invalid last symbol {}, offset {}: non-zero trailing bits",
                                  static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

Result<Bytes> decode_lenient(std::string_view text) {
  // White space goes first, since in "Zg== " the "=" signs are not yet at the end.
  std::string_view t = text::trim_white_space(text);
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  return decode_strict(t);
}

}  // namespace tovra::base64
