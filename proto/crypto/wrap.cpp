/*
 * Seals a call key for one recipient and opens it again. Both directions go through wrap_kdf,
 * which runs X25519, feeds the shared secret to HKDF and binds the result to a context of sender,
 * recipient, channel and epoch. That context serves again as associated data for the AEAD, so both
 * sides must pass identical values, sender first. Every failure comes back as an empty optional.
 */
#include "proto/crypto/wrap.h"

#include <algorithm>

#include "proto/crypto/aead.h"
#include "proto/crypto/constants.h"
#include "proto/crypto/session_key.h"

namespace tovra::crypto {

Bytes wrap_context(std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                   std::uint16_t epoch) {
  Bytes c;
  c.reserve(labels::WRAP.size() + 3 + sender.size() + recipient.size() + 10);
  c.insert(c.end(), labels::WRAP.begin(), labels::WRAP.end());
  // The zero bytes keep the ids apart: without them "ab" and "c" would give the same context as
  // "a" and "bc". This holds as long as no id contains a zero byte.
  c.push_back(0x00);
  c.insert(c.end(), sender.begin(), sender.end());
  c.push_back(0x00);
  c.insert(c.end(), recipient.begin(), recipient.end());
  c.push_back(0x00);
  // Conversion to unsigned is modulo 2^64, so a negative id becomes its two's complement bytes: -1
  // is written as eight ff bytes.
  auto id = static_cast<std::uint64_t>(channel_id);
  for (int shift = 56; shift >= 0; shift -= 8) c.push_back(static_cast<std::uint8_t>(id >> shift));
  c.push_back(static_cast<std::uint8_t>(epoch >> 8));
  c.push_back(static_cast<std::uint8_t>(epoch));
  return c;
}

std::optional<WrapKey> wrap_kdf(const SecretKey& own_secret, const PublicKey& peer_public, std::string_view sender,
                                std::string_view recipient, std::int64_t channel_id, std::uint16_t epoch) {
  auto shared = x25519_shared_secret(own_secret, peer_public);
  // Reached for an all-zero peer key, for example; callers must check the result before using the
  // key.
  if (!shared) return std::nullopt;
  WrapKey out;
  out.context = wrap_context(sender, recipient, channel_id, epoch);
  SecretKey prk = hkdf_extract(labels::WRAP_SALT, *shared);
  out.key = hkdf_expand_key(prk, {out.context});
  return out;
}

std::optional<WrappedCallKey> wrap_key(const SecretKey& own_secret, const PublicKey& peer_public,
                                       std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                                       std::uint16_t epoch, const SecretKey& call_key) {
  auto wk = wrap_kdf(own_secret, peer_public, sender, recipient, channel_id, epoch);
  if (!wk) return std::nullopt;
  WrappedCallKey out;
  // The wrap key repeats for the same two key pairs, ids, channel and epoch, so each wrapping
  // needs a new nonce.
  fill_random(out.nonce);
  auto sealed = aead_seal(wk->key, out.nonce, call_key, wk->context);
  // The ciphertext array has a fixed size, so the length is checked before the copy below.
  if (!sealed || sealed->size() != out.ciphertext.size()) return std::nullopt;
  std::copy(sealed->begin(), sealed->end(), out.ciphertext.begin());
  return out;
}

std::optional<SecretKey> unwrap_key(const SecretKey& own_secret, const PublicKey& peer_public,
                                    std::string_view sender, std::string_view recipient, std::int64_t channel_id,
                                    std::uint16_t epoch, ByteView nonce, ByteView ciphertext) {
  // The nonce arrives as a view of any length; this check keeps the copy into the fixed array in
  // bounds.
  if (nonce.size() != Nonce{}.size()) return std::nullopt;
  auto wk = wrap_kdf(own_secret, peer_public, sender, recipient, channel_id, epoch);
  if (!wk) return std::nullopt;
  Nonce n;
  std::copy(nonce.begin(), nonce.end(), n.begin());
  auto plain = aead_open(wk->key, n, ciphertext, wk->context);
  if (!plain) return std::nullopt;
  std::optional<SecretKey> key;
  // The fixed-extent span requires exactly 32 bytes, so a plaintext of another length leaves the
  // result empty.
  if (plain->size() == SecretKey::kSize) key.emplace(std::span<const std::uint8_t, 32>(plain->data(), 32));
  // The key now has its own copy; the decrypted buffer is cleared whether or not its length was
  // right.
  wipe(plain->data(), plain->size());
  return key;
}

}  // namespace tovra::crypto
