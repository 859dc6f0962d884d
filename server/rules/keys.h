#pragma once
// How the server reads identity keys given as text and draws random values.
// A member's user id is the 43-character URL-safe Base64 text (no padding)
// of its 32-byte Ed25519 public key. Stateless; any thread, concurrently.
//
// Picture ids use crypto::sha256_hex of proto/crypto/digest.h, the one
// function client and server share.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "proto/base64.h"
#include "proto/crypto/bytes.h"
#include "proto/result.h"

namespace tovra::crypto {

// Decodes key text: Unicode white space trimmed at both ends, every trailing
// "=" dropped, the rest strict URL-safe Base64 without padding. Errors: a
// character outside the alphabet ("=" inside included), a length leaving one
// character over, or non-zero unused bits in the last character, with the
// decoder's text. The empty text decodes to no bytes.
Result<base64::Bytes> b64url_decode(std::string_view text);

// Whether the 32-byte encoding names a point of the Ed25519 curve: the low
// 255 bits are y (taken modulo p, so non-canonical encodings count), and
// some x must satisfy the curve equation for it. The sign bit, the point's
// order and its canonical form are not checked.
bool is_curve_point_encoding(std::span<const std::uint8_t, 32> bytes);

// The public key named by `text` (key_bytes_from_text: exactly 32 bytes),
// when its bytes encode a curve point (is_curve_point_encoding); nullopt for
// every other text. Small-order points are accepted: this tells a well-formed
// user id from garbage and is no substitute for verify_signature, which is
// what authenticates.
std::optional<PublicKey> parse_public_key(std::string_view text);

// Random bytes and numbers from the operating system's source. When the
// source is unavailable the program stops ("operating system RNG
// unavailable"); they never return an error.
std::array<std::uint8_t, 16> random_16();
std::array<std::uint8_t, 32> random_32();
// 8 random bytes read as a little-endian number.
std::uint64_t random_u64();

// The file name of a backup's temporary database copy: "backup-", the 16
// lower-case hex digits of `n`'s 8 bytes least significant first, ".db".
// Callers pass random_u64().
std::string temp_backup_name(std::uint64_t n);

}  // namespace tovra::crypto
