#include "proto/crypto/session_key.h"

#include <sodium.h>

namespace tovra::crypto {
namespace {

SecretKey clamped(const SecretKey& secret) {
  SecretKey c = secret;
  c.data()[0] &= 248;
  c.data()[31] &= 127;
  c.data()[31] |= 64;
  return c;
}

}  // namespace

SessionKeyPair session_key_from_secret(const SecretKey& secret) {
  detail::ensure_sodium();
  SessionKeyPair pair;
  pair.secret = secret;
  SecretKey scalar = clamped(secret);
  crypto_scalarmult_curve25519_base(pair.public_key.data(), scalar.data());
  return pair;
}

SessionKeyPair new_x25519() { return session_key_from_secret(random_secret()); }

std::optional<SecretKey> x25519_shared_secret(const SecretKey& secret, const PublicKey& peer_public) {
  detail::ensure_sodium();
  SecretKey scalar = clamped(secret);
  SecretKey shared;
  // libsodium refuses small-order peer keys itself; the zero check below
  // covers the same case should it ever compute the product instead.
  int rc = crypto_scalarmult_curve25519(shared.data(), scalar.data(), peer_public.data());
  if (rc != 0 || sodium_is_zero(shared.data(), SecretKey::kSize)) return std::nullopt;
  return shared;
}

}  // namespace tovra::crypto
