#pragma once
// SHA-256 and lower-case hexadecimal text. Pure functions, any thread, they
// cannot fail.
#include <array>
#include <cstdint>
#include <string>

#include "proto/crypto/bytes.h"

namespace tovra::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Each byte as two lower-case hexadecimal digits, no separators; empty input
// gives empty text.
std::string hex_lower(ByteView bytes);

// SHA-256 (FIPS 180-4) of the bytes.
Digest sha256(ByteView bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits. Keys update
// packages and decoded images.
std::string digest_hex(ByteView bytes);

// The first 16 bytes of SHA-256(first followed by second), as 32 lower-case
// hexadecimal digits. Names stored pictures: the server stores an upload
// under sha256_hex(uploader's user id text, bytes) and the client computes the
// same key for its own picture, so both sides must use this one function.
std::string sha256_hex(ByteView first, ByteView second);

}  // namespace tovra::crypto
