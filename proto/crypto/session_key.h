#pragma once
// The per-call X25519 session key pair whose public half a member announces
// (signed with its identity) when joining a voice channel.
#include <optional>

#include "proto/crypto/bytes.h"

namespace tovra::crypto {

struct SessionKeyPair {
  // As drawn from the random source; clamped (RFC 7748) each time it is used.
  SecretKey secret;
  // X25519 of the clamped secret and the base point (`e2ee_pub`).
  PublicKey public_key{};
};

// A new pair from 32 random bytes. Aborts with "operating system RNG
// unavailable" when the random source fails. Any thread.
SessionKeyPair new_x25519();

// The pair of a given secret (the secret is kept unclamped).
SessionKeyPair session_key_from_secret(const SecretKey& secret);

// X25519 of a clamped copy of the secret and the peer's public key. None when
// the result is 32 zero bytes (a peer key of small order). The caller owns
// the result, which wipes itself.
std::optional<SecretKey> x25519_shared_secret(const SecretKey& secret, const PublicKey& peer_public);

}  // namespace tovra::crypto
