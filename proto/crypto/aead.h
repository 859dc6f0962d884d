#pragma once
// The two building blocks under call keys and media: ChaCha20-Poly1305 (RFC
// 8439, IETF form) and HKDF-SHA256 (RFC 5869). Pure functions, any thread.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>

#include "proto/crypto/bytes.h"
#include "proto/result.h"

namespace tovra::crypto {

using KeyView = std::span<const std::uint8_t, 32>;

inline constexpr std::size_t kAeadTagSize = 16;

// The message sealed under key and nonce, followed by the 16-byte tag. None
// only for a message beyond the cipher's length limit.
std::optional<Bytes> aead_seal(KeyView key, const Nonce& nonce, ByteView message, ByteView associated_data);

// The message of a sealed input (ciphertext then tag). None for an input
// shorter than the tag (an empty one included) or a tag that does not match
// key, nonce, ciphertext and associated data.
std::optional<Bytes> aead_open(KeyView key, const Nonce& nonce, ByteView sealed, ByteView associated_data);

// HKDF-Extract with HMAC-SHA256. An empty salt counts as 32 zero bytes (RFC
// 5869's default). The pseudorandom key is secret and wipes itself.
SecretKey hkdf_extract(ByteView salt, ByteView input_key_material);

inline constexpr std::size_t kHkdfMaxLength = 255 * 32;

// HKDF-Expand with HMAC-SHA256; the info parts count as their concatenation.
// 0 gives no bytes; more than 8,160 bytes (255 blocks) is an error. The caller
// owns the output and wipes it when it is key material.
Result<Bytes> hkdf_expand(const SecretKey& prk, std::initializer_list<ByteView> info, std::size_t length);
Result<Bytes> hkdf_expand(const SecretKey& prk, std::span<const ByteView> info, std::size_t length);

// HKDF-Expand to exactly one 32-byte key, without allocating: what every key
// derivation of calls needs.
SecretKey hkdf_expand_key(const SecretKey& prk, std::initializer_list<ByteView> info);

}  // namespace tovra::crypto
