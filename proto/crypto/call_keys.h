#pragma once
// The key state of one call, and the sealing and opening of media payloads
// with keys derived per track kind.
//
// Own media are sealed with a key derived from the current call key and the
// track kind; a peer's media are opened with a key derived from that peer's
// call key of the packet's epoch. Derived keys are cached, so a key derivation
// runs once per kind (own media) or once per (sender, epoch, kind) and every
// further packet only runs the cipher.
//
// Thread: a CallKeys is not synchronised. Its owner (the call) guards it with
// one lock, held around seal_media, track_key and every change of keys and
// peers.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/crypto/bytes.h"
#include "proto/crypto/identity.h"
#include "proto/crypto/session_key.h"

namespace tovra::crypto {

using MonoTime = std::chrono::steady_clock::time_point;

// One call key received from a peer.
struct PeerCallKey {
  SecretKey key;
  std::uint16_t epoch = 0;
  std::optional<MonoTime> replaced_at;  // unset for the newest key
};

// What this end knows of one peer of the call.
struct PeerKeys {
  std::uint32_t session = 0;
  std::string user_id;
  PublicKey announced_key{};  // the peer's X25519 session public key
  bool verified = false;      // its signature by user_id's identity held
  std::vector<PeerCallKey> call_keys;  // in order of arrival
  // Media keys derived from call_keys, by (epoch, track kind); filled by
  // track_key. Entries wipe themselves when dropped.
  std::map<std::pair<std::uint16_t, std::uint8_t>, SecretKey> track_keys;
};

// A renewed own call key waiting for its switch-over time.
struct PendingCallKey {
  SecretKey key;
  std::uint16_t epoch = 0;
  MonoTime switch_at{};
};

class CallKeys {
 public:
  // A new call on the channel: own user id from the identity's public key, a
  // copy of the identity derived again from its seed, a new session key pair,
  // 32 random bytes as the current call key, epoch 0, inactive, nothing
  // pending, own session 0, no peers. Aborts with "operating system RNG
  // unavailable" when the random source fails.
  CallKeys(const IdentityKey& identity, std::int64_t channel_id);
  CallKeys(CallKeys&&) = default;
  CallKeys& operator=(CallKeys&&) = default;
  CallKeys(const CallKeys&) = delete;
  CallKeys& operator=(const CallKeys&) = delete;

  std::string own_user_id;
  std::int64_t channel_id = 0;
  IdentityKey identity;
  SessionKeyPair session;
  bool active = false;  // whether own media may be sealed
  std::optional<PendingCallKey> pending;
  std::uint32_t own_session = 0;  // 0 until the server assigns one
  std::map<std::uint32_t, PeerKeys> peers;

  // The key own media are sealed with, and its epoch.
  const SecretKey& call_key() const { return call_key_; }
  std::uint16_t epoch() const { return epoch_; }

  // Replaces the current call key and epoch and drops (wipes) the media keys
  // derived from the old key at the same moment, so no packet is ever sealed
  // with a key of the previous call key.
  void set_call_key(const SecretKey& key, std::uint16_t epoch);

  // Number of own media keys derived from the current call key.
  std::size_t own_media_key_count() const { return own_media_keys_.size(); }

 private:
  friend void seal_media_append(CallKeys&, std::uint8_t, std::uint32_t, ByteView, ByteView, Bytes&);
  SecretKey call_key_;
  std::uint16_t epoch_ = 0;
  std::map<std::uint8_t, SecretKey> own_media_keys_;
};

// The same construction under the name the engine's call code uses.
CallKeys random_key(const IdentityKey& identity, std::int64_t channel_id);

// The media key of a call key for one track kind: HKDF-SHA256 with the media
// salt, the call key as input key material and the kind byte as info.
SecretKey media_key(const SecretKey& call_key, std::uint8_t kind);

// Eight zero bytes, then the sequence number big-endian.
Nonce media_nonce(std::uint32_t sequence);

// Seals an own media payload: the media key of the current call key and the
// kind (derived and cached on first use), the media nonce of the sequence
// number, the header bytes as associated data. Gives payload size + 16 bytes.
// Callers number the packets of each kind so that no sequence number repeats
// under one call key. Cannot fail for any payload a caller can hold.
Bytes seal_media(CallKeys& keys, std::uint8_t kind, std::uint32_t sequence, ByteView associated_data,
                 ByteView payload);

// The same, appending the sealed payload to `out` (a packet whose header is
// already written), so a packet is built with one buffer.
void seal_media_append(CallKeys& keys, std::uint8_t kind, std::uint32_t sequence, ByteView associated_data,
                       ByteView payload, Bytes& out);

// Opens a peer's media payload: the peer of the sender's session, its media
// key for (epoch, kind) from the cache or derived from its first call key of
// that epoch (then cached), the media nonce of the sequence number. None for
// an unknown session, no call key of that epoch, or a payload that does not
// open (wrong key, sequence number, associated data, or fewer than 16 bytes).
std::optional<Bytes> track_key(CallKeys& keys, std::uint32_t sender_session, std::uint16_t epoch, std::uint8_t kind,
                               std::uint32_t sequence, ByteView associated_data, ByteView sealed);

}  // namespace tovra::crypto
