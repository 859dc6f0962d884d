/*
 * Keeps the key state of one call in step with its participants. A peer's signed session key is
 * accepted first; only then can call keys wrapped by that peer be opened and stored by epoch. For
 * the own side, rotate makes a pending key and wraps it for the verified peers, and switch_over
 * later puts it in use. All of this reads and changes the same CallKeys, whose lock the caller
 * holds.
 */
#include "engine/call/e2ee.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "proto/base64.h"
#include "proto/crypto/safety.h"
#include "proto/crypto/wrap.h"

namespace tovra::e2ee {

SessionAnnouncement announce_session_key(const crypto::CallKeys& keys) {
  const auto sig = crypto::sign_session_key(keys.session, keys.identity, keys.channel_id);
  return {base64::encode(std::span<const std::uint8_t>(keys.session.public_key)),
          base64::encode(std::span<const std::uint8_t>(sig))};
}

bool accept_peer_key(crypto::CallKeys& keys, const VoiceParticipant& p, spdlog::logger* log) {
  if (p.session == keys.own_session || p.channel_id != keys.channel_id) return false;
  auto announced = base64::decode_lenient(p.e2ee_pub);
  if (!announced || announced->size() != crypto::PublicKey{}.size()) return false;
  crypto::PublicKey key{};
  std::copy(announced->begin(), announced->end(), key.begin());
  // Announcing the same key again must stop here: storing the peer anew below would throw away its
  // call keys, and its media could no longer be opened.
  if (auto it = keys.peers.find(p.session); it != keys.peers.end() && it->second.announced_key == key) return false;

  auto sig = base64::decode_lenient(p.e2ee_sig);
  // An undecodable signature becomes an empty one instead of an early return, so the peer still
  // gets stored as unverified and why_undecryptable can name the reason.
  const Bytes signature = sig ? std::move(sig).value() : Bytes{};
  const auto message = crypto::e2ee_session_message(keys.channel_id, key);
  const bool verified = crypto::verify_signature(p.user_id, message, signature);
  if (!verified && log) log->debug("peer session key signature invalid; ignoring for E2EE session={}", p.session);

  crypto::PeerKeys peer;
  peer.session = p.session;
  peer.user_id = p.user_id;
  peer.announced_key = key;
  peer.verified = verified;
  keys.peers.insert_or_assign(p.session, std::move(peer));
  return verified;
}

bool accept_wrapped_key(crypto::CallKeys& keys, std::uint32_t from, std::uint16_t epoch, crypto::ByteView nonce,
                        crypto::ByteView ciphertext, MonoTime now) {
  auto it = keys.peers.find(from);
  if (it == keys.peers.end() || !it->second.verified) return false;
  crypto::PeerKeys& peer = it->second;
  auto key = crypto::unwrap_key(keys.session.secret, peer.announced_key, peer.user_id, keys.own_user_id,
                                keys.channel_id, epoch, nonce, ciphertext);
  if (!key) return false;

  // Keys replaced earlier keep their first time; stamping them again would let each new arrival
  // extend their life.
  for (auto& k : peer.call_keys)
    if (!k.replaced_at) k.replaced_at = now;
  // The age is cut to whole seconds: a key replaced at 10.0 s survives an arrival at 15.9 s (5)
  // and goes at 16.0 s (6). The key stamped just above has age 0 and stays unless its epoch is the
  // same.
  std::erase_if(peer.call_keys, [&](const crypto::PeerCallKey& k) {
    return k.epoch == epoch ||
           (k.replaced_at && std::chrono::duration_cast<std::chrono::seconds>(now - *k.replaced_at) >= kKeepReplaced);
  });
  peer.call_keys.push_back(crypto::PeerCallKey{std::move(*key), epoch, std::nullopt});
  // Derived keys of an epoch now gone (or just replaced) go too.
  std::erase_if(peer.track_keys, [&](const auto& entry) {
    const std::uint16_t e = entry.first.first;
    return e == epoch || std::none_of(peer.call_keys.begin(), peer.call_keys.end(),
                                      [&](const crypto::PeerCallKey& k) { return k.epoch == e; });
  });
  return true;
}

bool remove_peer(crypto::CallKeys& keys, std::uint32_t session) { return keys.peers.erase(session) > 0; }

Rotation rotate(crypto::CallKeys& keys, MonoTime now) {
  // Counting on from the pending epoch keeps two different keys from sharing a number: with 4 in
  // use and 5 pending, the next is 6.
  const std::uint16_t base = keys.pending ? keys.pending->epoch : keys.epoch();
  Rotation r;
  r.epoch = static_cast<std::uint16_t>(base + 1);
  keys.pending = crypto::PendingCallKey{crypto::random_secret(), r.epoch, now + kSwitchDelay};
  for (const auto& [session, peer] : keys.peers) {
    if (!peer.verified) continue;
    auto wrapped = crypto::wrap_key(keys.session.secret, peer.announced_key, keys.own_user_id, peer.user_id,
                                    keys.channel_id, r.epoch, keys.pending->key);
    if (!wrapped) continue;
    r.keys.push_back(WrappedKey{session, Bytes(wrapped->nonce.begin(), wrapped->nonce.end()),
                                Bytes(wrapped->ciphertext.begin(), wrapped->ciphertext.end())});
  }
  return r;
}

bool switch_over(crypto::CallKeys& keys, MonoTime now) {
  // The switch happens at exactly switch_at as well as after it.
  if (!keys.pending || now < keys.pending->switch_at) return false;
  keys.set_call_key(keys.pending->key, keys.pending->epoch);
  keys.pending.reset();
  keys.active = true;
  return true;
}

std::string why_undecryptable(const crypto::CallKeys& keys, std::uint32_t session, std::uint16_t epoch) {
  auto it = keys.peers.find(session);
  if (it == keys.peers.end()) return "they aren't in the call as far as this end knows";
  const crypto::PeerKeys& peer = it->second;
  if (!peer.verified) return "their call key isn't signed by them";
  if (peer.call_keys.empty()) return "they haven't sent this end a key yet";
  std::vector<std::uint16_t> epochs;
  for (const auto& k : peer.call_keys) {
    // A key of this epoch is held, so the failure is not a missing key. Otherwise the held epochs
    // are listed: asked for 7 with 5 and 6 stored, the text ends in "(have [5, 6])".
    if (k.epoch == epoch) return "it doesn't open with their key";
    epochs.push_back(k.epoch);
  }
  return fmt::format("no key for their epoch {} (have [{}])", epoch, fmt::join(epochs, ", "));
}

Result<std::string> call_safety_code(const crypto::CallKeys& keys) {
  std::vector<crypto::SafetyMember> members{{keys.own_user_id, keys.session.public_key}};
  for (const auto& [session, peer] : keys.peers)
    if (peer.verified) members.push_back({peer.user_id, peer.announced_key});
  return crypto::call_safety_code(members);
}

}  // namespace tovra::e2ee
