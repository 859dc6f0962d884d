#pragma once
// The operations on a call's key state: peers' announced session keys, their
// wrapped call keys, forgetting a peer, rotating the own call key and its
// delayed switch-over, the reason a peer's media does not open, and the
// call's safety code.
//
// Thread: every operation runs with the call's key lock held by the caller
// (SharedCallKeys::lock) and does no waiting. Times come from the caller, so
// tests drive them with an injected clock.
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/crypto/call_keys.h"
#include "proto/records.h"
#include "proto/result.h"

namespace tovra::e2ee {

using crypto::MonoTime;

// A new own call key takes over this long after it was made and wrapped,
// so that peers hold it before the first packet sealed with it arrives.
inline constexpr std::chrono::milliseconds kSwitchDelay{300};
// A peer's replaced call key is dropped by the first key arrival at least
// this many whole seconds after the replacement.
inline constexpr std::chrono::seconds kKeepReplaced{6};

// The own session key as `voice_join` announces it: `e2ee_pub` (URL-safe
// Base64 of the X25519 public key) and `e2ee_sig` (of its signature by the
// identity over the channel and the key).
struct SessionAnnouncement {
  std::string e2ee_pub;
  std::string e2ee_sig;
};
SessionAnnouncement announce_session_key(const crypto::CallKeys& keys);

// Stores the participant's announced session key. True when a new, verified
// key was stored (the caller then rotates). False, changing nothing: the own
// session, another voice channel, an `e2ee_pub` that is not 32 bytes of
// URL-safe Base64, or the same key again (the peer's call keys stay). A
// signature that does not verify stores the peer unverified (so the reason
// for its silence can be told), logs "peer session key signature invalid;
// ignoring for E2EE" at debug level to `log` when given, and gives false.
// A different key replaces the peer with its call keys.
bool accept_peer_key(crypto::CallKeys& keys, const VoiceParticipant& participant, spdlog::logger* log = nullptr);

// Unwraps a peer's call key of `epoch` and stores it. False, changing
// nothing: unknown or unverified sender, a nonce that is not 12 bytes, a
// ciphertext that does not open (another sender, recipient, channel or
// epoch) or does not hold 32 bytes. On success the peer's newest key counts
// as replaced at `now`; a key of the same epoch is replaced; keys replaced
// 6 or more whole seconds before `now` are dropped, with their derived keys.
bool accept_wrapped_key(crypto::CallKeys& keys, std::uint32_t from, std::uint16_t epoch, crypto::ByteView nonce,
                        crypto::ByteView ciphertext, MonoTime now);

// Forgets a peer with all its keys (wiped). True when it was known.
bool remove_peer(crypto::CallKeys& keys, std::uint32_t session);

struct Rotation {
  std::vector<WrappedKey> keys;  // one per verified peer, in no set order
  std::uint16_t epoch = 0;
};

// Makes a new own call key of the next epoch (after the pending one when a
// switch-over is pending; 65,535 wraps to 0), pending until now + 300 ms. A
// pending key that had not taken effect is replaced and never used. Wraps it
// for every verified peer; a peer whose key gives an all-zero shared secret
// is left out. Aborts with "operating system RNG unavailable" when the random
// source fails.
Rotation rotate(crypto::CallKeys& keys, MonoTime now);

// Applies a due switch-over: when a pending key exists and `now` has reached
// its time, it becomes the current key and epoch (the own derived keys are
// wiped) and sending becomes active. True when it switched.
bool switch_over(crypto::CallKeys& keys, MonoTime now);

// Why media of `session` sealed under `epoch` does not open here, for the
// log: the first of "they aren't in the call as far as this end knows",
// "their call key isn't signed by them", "it doesn't open with their key",
// "no key for their epoch {epoch} (have [e1, e2])", "they haven't sent this
// end a key yet".
std::string why_undecryptable(const crypto::CallKeys& keys, std::uint32_t session, std::uint16_t epoch);

// The call's safety code over the own user id and session key and every
// verified peer's. Error: a user id of 65,536 bytes or more.
Result<std::string> call_safety_code(const crypto::CallKeys& keys);

}  // namespace tovra::e2ee
