/*
 * Seals and opens messages with libsodium's ChaCha20-Poly1305 and derives keys with HKDF built on
 * its HMAC-SHA256. A derivation runs in two steps: hkdf_extract condenses the input into a
 * pseudorandom key, and the expand functions stretch that key through the shared expand_into. Each
 * path makes sure libsodium is initialised before calling its cipher or HMAC functions.
 */
#include "proto/crypto/aead.h"

#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

namespace tovra::crypto {
namespace {

// Wipes an HMAC state on every path out of a derivation.
struct HmacState {
  crypto_auth_hmacsha256_state st;
  ~HmacState() { wipe(&st, sizeof st); }
};

// T(i) = HMAC(PRK, T(i-1) | info | i), written into `out` block by block.
void expand_into(const SecretKey& prk, std::span<const ByteView> info, std::uint8_t* out, std::size_t length) {
  detail::ensure_sodium();
  std::uint8_t block[crypto_auth_hmacsha256_BYTES];
  std::size_t done = 0;
  // Each round yields 32 bytes and the last may be cut short: a length of 80 takes 32, 32 and 16.
  // A length of 0 runs no round.
  for (unsigned counter = 1; done < length; ++counter) {
    HmacState h;
    crypto_auth_hmacsha256_init(&h.st, prk.data(), prk.size());
    // The first round has no previous block, so `block` is still uninitialised then and must not
    // be hashed.
    if (counter > 1) crypto_auth_hmacsha256_update(&h.st, block, sizeof block);
    for (const auto& part : info) crypto_auth_hmacsha256_update(&h.st, part.data(), part.size());
    // The counter enters the HMAC as a single byte, which is why output stops at 255 blocks: a
    // 256th would wrap to 0. Callers must keep length within kHkdfMaxLength, as nothing here
    // checks it.
    auto c = static_cast<std::uint8_t>(counter);
    crypto_auth_hmacsha256_update(&h.st, &c, 1);
    crypto_auth_hmacsha256_final(&h.st, block);
    std::size_t n = std::min(sizeof block, length - done);
    std::copy(block, block + n, out + done);
    done += n;
  }
  // The last block is key material too, and part of it may not even have been handed out.
  wipe(block, sizeof block);
}

}  // namespace

std::optional<Bytes> aead_seal(KeyView key, const Nonce& nonce, ByteView message, ByteView associated_data) {
  detail::ensure_sodium();
  if (message.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return std::nullopt;
  Bytes out(message.size() + kAeadTagSize);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, message.data(), message.size(),
                                                associated_data.data(), associated_data.size(), nullptr,
                                                nonce.data(), key.data()) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Bytes> aead_open(KeyView key, const Nonce& nonce, ByteView sealed, ByteView associated_data) {
  // Must come before the subtraction below, which would wrap to a huge size. An input of exactly
  // 16 bytes can still succeed and gives an empty message, which differs from nullopt.
  if (sealed.size() < kAeadTagSize) return std::nullopt;
  detail::ensure_sodium();
  Bytes out(sealed.size() - kAeadTagSize);
  unsigned long long len = 0;
  // The tag covers the associated data as well, so the caller must pass the same bytes that were
  // given when sealing.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                associated_data.data(), associated_data.size(), nonce.data(),
                                                key.data()) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

SecretKey hkdf_extract(ByteView salt, ByteView input_key_material) {
  detail::ensure_sodium();
  // HMAC pads its key with zeros, so an empty salt already equals 32 zeros.
  // libsodium wants a non-null key pointer even for an empty key.
  static const std::uint8_t kNoSalt = 0;
  HmacState h;
  crypto_auth_hmacsha256_init(&h.st, salt.empty() ? &kNoSalt : salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&h.st, input_key_material.data(), input_key_material.size());
  SecretKey prk;
  crypto_auth_hmacsha256_final(&h.st, prk.data());
  return prk;
}

Result<Bytes> hkdf_expand(const SecretKey& prk, std::span<const ByteView> info, std::size_t length) {
  if (length > kHkdfMaxLength)
    return make_error(fmt::format("HKDF output length {} is too long (at most {} bytes)", length, kHkdfMaxLength));
  Bytes out(length);
  expand_into(prk, info, out.data(), length);
  return out;
}

Result<Bytes> hkdf_expand(const SecretKey& prk, std::initializer_list<ByteView> info, std::size_t length) {
  return hkdf_expand(prk, std::span<const ByteView>(info.begin(), info.size()), length);
}

// The length is fixed at 32, so expand_into runs exactly one round and the limit cannot be
// exceeded; hence no Result. The key comes back in a type that wipes itself, unlike the plain
// Bytes of hkdf_expand.
SecretKey hkdf_expand_key(const SecretKey& prk, std::initializer_list<ByteView> info) {
  SecretKey key;
  expand_into(prk, std::span<const ByteView>(info.begin(), info.size()), key.data(), key.size());
  return key;
}

}  // namespace tovra::crypto
