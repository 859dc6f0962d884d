/*
 * Hashes bytes with libsodium and renders them as lower-case hex; both text-returning hashes
 * finish in hex_lower.
 */
#include "proto/crypto/digest.h"

#include <sodium.h>

namespace tovra::crypto {

std::string hex_lower(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first, so 0xA5 becomes "a5".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Digest sha256(ByteView bytes) {
  detail::ensure_sodium();
  Digest d;
  crypto_hash_sha256(d.data(), bytes.data(), bytes.size());
  return d;
}

std::string digest_hex(ByteView bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(ByteView first, ByteView second) {
  detail::ensure_sodium();
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  // Two updates hash the same as one update over the joined bytes, without building a joined
  // buffer.
  crypto_hash_sha256_update(&st, first.data(), first.size());
  crypto_hash_sha256_update(&st, second.data(), second.size());
  Digest d;
  crypto_hash_sha256_final(&st, d.data());
  return hex_lower(std::span<const std::uint8_t>(d.data(), 16));
}

}  // namespace tovra::crypto
