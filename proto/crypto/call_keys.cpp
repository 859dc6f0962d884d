/*
 * Encrypts a participant's own media packets and decrypts those of peers, with a separate key for
 * each media kind derived from a call key. Sealing uses the own call key, while opening looks up
 * the sender's key by session and epoch. Both sides cache derived keys inside CallKeys, so a
 * derivation runs only on a cache miss. The functions change that shared state without locking, so
 * callers must not run them on one object at the same time.
 */
#include "proto/crypto/call_keys.h"

#include <sodium.h>

#include "proto/base64.h"
#include "proto/crypto/aead.h"
#include "proto/crypto/constants.h"

namespace tovra::crypto {

// The call key starts as fresh random bytes, so two objects built for the same identity and
// channel hold different ones until set_call_key installs another.
CallKeys::CallKeys(const IdentityKey& id, std::int64_t channel)
    : own_user_id(base64::encode(id.public_key())),
      channel_id(channel),
      identity(identity_from_seed(id.seed().view())),
      session(new_x25519()),
      call_key_(random_secret()) {}

void CallKeys::set_call_key(const SecretKey& key, std::uint16_t epoch) {
  call_key_ = key;
  epoch_ = epoch;
  // The cached media keys came from the former call key; left in place, they would keep sealing
  // packets under it.
  own_media_keys_.clear();
}

CallKeys random_key(const IdentityKey& identity, std::int64_t channel_id) { return CallKeys(identity, channel_id); }

// The kind byte is the HKDF info, so each kind gets its own key and two kinds can use the same
// sequence number without sharing a key and nonce pair.
SecretKey media_key(const SecretKey& call_key, std::uint8_t kind) {
  SecretKey prk = hkdf_extract(labels::MEDIA_SALT, call_key);
  return hkdf_expand_key(prk, {ByteView(&kind, 1)});
}

// The first eight bytes stay zero and the sequence fills the last four in big-endian order: 258
// ends in 0, 0, 1, 2. A sequence must therefore not repeat under one call key and kind, because
// this cipher needs a fresh nonce for each message.
Nonce media_nonce(std::uint32_t sequence) {
  Nonce n{};
  n[8] = static_cast<std::uint8_t>(sequence >> 24);
  n[9] = static_cast<std::uint8_t>(sequence >> 16);
  n[10] = static_cast<std::uint8_t>(sequence >> 8);
  n[11] = static_cast<std::uint8_t>(sequence);
  return n;
}

void seal_media_append(CallKeys& keys, std::uint8_t kind, std::uint32_t sequence, ByteView associated_data,
                       ByteView payload, Bytes& out) {
  auto it = keys.own_media_keys_.find(kind);
  if (it == keys.own_media_keys_.end()) it = keys.own_media_keys_.emplace(kind, media_key(keys.call_key_, kind)).first;
  Nonce nonce = media_nonce(sequence);
  std::size_t at = out.size();
  // Room for ciphertext and tag after what `out` already holds: a 100-byte payload adds 116 bytes.
  // This may move the storage, so neither the payload nor the associated data may be a view into
  // `out`.
  out.resize(at + payload.size() + kAeadTagSize);
  unsigned long long len = 0;
  if (payload.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX ||
      crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + at, &len, payload.data(), payload.size(),
                                                associated_data.data(), associated_data.size(), nullptr,
                                                nonce.data(), it->second.data()) != 0)
    fatal("ChaCha20-Poly1305 encryption cannot fail for valid sizes");
}

Bytes seal_media(CallKeys& keys, std::uint8_t kind, std::uint32_t sequence, ByteView associated_data,
                 ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + kAeadTagSize);
  seal_media_append(keys, kind, sequence, associated_data, payload, out);
  return out;
}

std::optional<Bytes> track_key(CallKeys& keys, std::uint32_t sender_session, std::uint16_t epoch, std::uint8_t kind,
                               std::uint32_t sequence, ByteView associated_data, ByteView sealed) {
  auto peer = keys.peers.find(sender_session);
  if (peer == keys.peers.end()) return std::nullopt;
  auto& cache = peer->second.track_keys;
  // Both parts are needed, since the epoch selects the call key and the kind selects the key
  // derived from it.
  auto slot = std::make_pair(epoch, kind);
  auto it = cache.find(slot);
  if (it == cache.end()) {
    const PeerCallKey* source = nullptr;
    for (const auto& k : peer->second.call_keys) {
      if (k.epoch == epoch) {
        source = &k;
        break;
      }
    }
    // No key is held for this epoch. Nothing is cached, so a later packet can succeed once the key
    // has been added.
    if (!source) return std::nullopt;
    it = cache.insert_or_assign(slot, media_key(source->key, kind)).first;
  }
  if (sealed.size() < kAeadTagSize) return std::nullopt;
  Nonce nonce = media_nonce(sequence);
  Bytes out(sealed.size() - kAeadTagSize);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                associated_data.data(), associated_data.size(), nonce.data(),
                                                it->second.data()) != 0)
    return std::nullopt;
  return out;
}

}  // namespace tovra::crypto
