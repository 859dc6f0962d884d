#pragma once
// URL-safe Base64 (alphabet A-Z a-z 0-9 - _), always written without padding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"

namespace tovra::base64 {

using Bytes = std::vector<std::uint8_t>;

// Encodes without padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict decoding: only the 64 alphabet characters, no "=", no white space,
// no length leaving one character over, and the unused low bits of the last
// character must be zero (the encoding is canonical). The error text names
// the offending byte value and offset, the length, or the trailing bits.
Result<Bytes> decode_strict(std::string_view text);

// How byte strings are read from JSON and links: Unicode white space is
// trimmed at both ends, every trailing "=" is removed, the rest is decoded
// with decode_strict.
Result<Bytes> decode_lenient(std::string_view text);

}  // namespace tovra::base64
