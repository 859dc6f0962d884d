#pragma once
// Identity keys (Ed25519), the two messages a member signs with them, and the
// signature check that the client, the bot and the server share.
//
// A member has no account: its identity is a key pair, and its user id is the
// public key as 43 characters of URL-safe Base64 without padding. The message
// builders are plain functions of their inputs, so the server rebuilds exactly
// the bytes a client signed and checks them with verify_signature.
//
// Everything here is a pure function (apart from the random source) and may be
// called from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/crypto/bytes.h"
#include "proto/crypto/session_key.h"
#include "proto/result.h"

namespace tovra::crypto {

// A member's Ed25519 identity: the 32-byte seed (the only part ever stored)
// and the public key derived from it (RFC 8032). Copies are independent and
// wipe their secret when they end.
class IdentityKey {
 public:
  const SecretKey& seed() const { return seed_; }
  const PublicKey& public_key() const { return public_key_; }

  // The public key as URL-safe Base64 without padding: 43 characters.
  std::string user_id() const;

  // The 64-byte pure Ed25519 signature (R then S) of the message. Aborts with
  // "signature operation failed" should the signer report a failure, which
  // cannot happen with a key made here.
  Signature sign(ByteView message) const;

 private:
  // Only made from a seed, so a key always matches its public half.
  IdentityKey() = default;
  friend IdentityKey identity_from_seed(std::span<const std::uint8_t, 32> seed);
  SecretKey seed_;
  PublicKey public_key_{};
};

// The identity of a seed: SHA-512 of the seed, its first half clamped into the
// secret scalar, times the base point. The expanded secret is wiped before
// returning. Cannot fail.
IdentityKey identity_from_seed(std::span<const std::uint8_t, 32> seed);

// A new identity from 32 random bytes. Aborts with "operating system RNG
// unavailable" when the random source fails.
IdentityKey new_identity();

// Key text to its 32 bytes: Unicode white space trimmed at both ends, every
// trailing "=" removed, the rest decoded as strict URL-safe Base64 (no "=" or
// "+" or "/" inside, canonical last character). None for anything that does
// not decode to exactly 32 bytes.
std::optional<PublicKey> key_bytes_from_text(std::string_view text);

// True only when `signature` is exactly 64 bytes and a valid strict Ed25519
// signature of `message` under the key named by `key_text` (see
// key_bytes_from_text): the key must be a curve point not of small order, S
// below the group order, R not of small order, and [S]B - [k]A must encode to
// R exactly. Every malformed input gives false; it never fails otherwise.
bool verify_signature(std::string_view key_text, ByteView message, ByteView signature);

// The login proof a client signs and the server checks:
//   login label, 0x00, u16 nonce length, nonce, u16 exporter length,
//   exporter value, user id text (no length, runs to the end).
// With a 32-byte nonce, a 32-byte exporter value and a 43-character user id
// it is 126 bytes. Errors (nothing is ever truncated): a nonce or exporter
// value of 65,536 bytes or more.
Result<Bytes> login_proof_message(ByteView server_nonce, ByteView exporter, std::string_view user_id);

// The 62-byte message that binds a call's session public key to a voice
// channel: session-key label, 0x00, the channel id as 8 bytes big-endian
// (two's complement), the 32-byte key. Cannot fail.
using SessionMessage = std::array<std::uint8_t, 62>;
SessionMessage e2ee_session_message(std::int64_t channel_id, const PublicKey& session_public);

// Signs the session-key message of the channel and the session public key.
// Two forms over one implementation: the voice join passes its key pair, the
// call code its announced public key.
Signature sign_session_key(const SessionKeyPair& session, const IdentityKey& identity, std::int64_t channel_id);
Signature sign_session_key(const IdentityKey& identity, std::int64_t channel_id, const PublicKey& session_public);

}  // namespace tovra::crypto
