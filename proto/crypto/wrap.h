#pragma once
// Wrapping a call key for one peer: X25519 between the two call session keys,
// HKDF-SHA256 bound to sender, recipient, voice channel and epoch, and
// ChaCha20-Poly1305 with that binding as associated data. A wrapped key opens
// only at the named recipient, for the named sender, channel and epoch.
//
// Sender and recipient keep their places at both ends: a key wrapped by A for
// B (A's secret, B's public key, sender A, recipient B) unwraps at B with B's
// secret, A's public key, sender A, recipient B.
//
// Pure functions (apart from the random nonce), any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "proto/crypto/bytes.h"

namespace tovra::crypto {

// The wrap context, the HKDF info and the associated data of a wrapped key:
//   wrap label, 0x00, sender user id, 0x00, recipient user id, 0x00,
//   channel id (8 bytes big-endian), epoch (2 bytes big-endian).
// 112 bytes for two 43-character user ids.
Bytes wrap_context(std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                   std::uint16_t epoch);

struct WrapKey {
  SecretKey key;
  Bytes context;
};

// The wrap key and its context. None when the X25519 shared secret is all
// zero (a peer key of small order). The shared secret is wiped either way.
std::optional<WrapKey> wrap_kdf(const SecretKey& own_secret, const PublicKey& peer_public, std::string_view sender,
                                std::string_view recipient, std::int64_t channel_id, std::uint16_t epoch);

struct WrappedCallKey {
  Nonce nonce{};
  std::array<std::uint8_t, 48> ciphertext{};  // the sealed 32-byte key, then its tag
};

// Seals the call key for the peer under a fresh random nonce. None when
// wrap_kdf gives none. Aborts with "operating system RNG unavailable" when
// the random source fails.
std::optional<WrappedCallKey> wrap_key(const SecretKey& own_secret, const PublicKey& peer_public,
                                       std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                                       std::uint16_t epoch, const SecretKey& call_key);

// The call key of a wrapped key, or none when the nonce is not 12 bytes, the
// shared secret is all zero, the tag does not match (another sender,
// recipient, channel or epoch, or tampering) or the plaintext is not 32 bytes.
std::optional<SecretKey> unwrap_key(const SecretKey& own_secret, const PublicKey& peer_public,
                                    std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                                    std::uint16_t epoch, ByteView nonce, ByteView ciphertext);

}  // namespace tovra::crypto
