#pragma once
// Voice rooms and their media bookkeeping on the hub: joining with a signed
// session key, leaving, mute and deafen, tracks, video subscriptions, the
// exchange of wrapped call keys and keyframe requests.
//
// Every operation takes the hub's live lock for its whole synchronous run
// (the `_locked` ones expect the caller to hold it) and queues its events
// under it, so every connection sees voice changes in one order. Nothing
// here waits; forwarding tasks are only scheduled. Thread: any.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "proto/event.h"
#include "proto/records.h"
#include "proto/result.h"
#include "server/hub/hub.h"

namespace tovra::hub {

// How long a left room's mute and deafen state is remembered.
inline constexpr std::chrono::seconds kRecentVoiceMemory{900};
// Keyframe-request throttles: asked by a subscriber, and by the relay for a
// lagging subscriber.
inline constexpr std::chrono::milliseconds kKeyframeAskInterval{400};
inline constexpr std::chrono::milliseconds kKeyframeRelayInterval{1500};
// Largest key list of one e2ee_keys request (checked by the dispatcher arm).
inline constexpr std::size_t kMaxWrappedKeys = 256;

// ---- Rooms ----

// Joins the voice channel under a new voice session. Checks the channel (a
// store read before the lock), the session key (32 bytes) and signature (64
// bytes) in URL-safe Base64, and the signature over the session-key
// message under the caller's identity. Any earlier participation of the
// same member leaves first. Result: voice_ready {session, participants of
// the channel, the state remembered from a leave within 900 s}. Refusals:
// (not_found, "No such voice channel."), (unauthorized, "not logged in"),
// (bad_request, "bad E2EE key"), (bad_request, "E2EE key signature is
// invalid"); a refusal changes nothing.
Result<ev::VoiceReady, Refusal> voice_join(Hub& hub, std::uint64_t session, std::int64_t channel_id,
                                          std::string_view e2ee_pub, std::string_view e2ee_sig, bool self_mute,
                                          bool self_deaf);
// Leaves the caller's room, if any. Never fails.
void voice_leave(Hub& hub, std::uint64_t session);
// Sets mute (mute or deaf) and deafen and announces the record. Refusals:
// (bad_request, "not in a voice channel"), (bad_request, "not in voice").
std::optional<Refusal> set_voice_state(Hub& hub, std::uint64_t session, bool self_mute, bool self_deaf);

// Removes participant `voice` with every effect: remembered state,
// subscriptions it held, viewers, the session's voice slot, voice_removed
// to everyone. Unknown numbers: nothing. The caller holds the live lock.
void leave_voice(Hub& hub, LiveState& live, std::uint32_t voice);
// Every participant of the channel leaves (a channel is being deleted).
// Takes the live lock.
void leave_voice_channel(Hub& hub, std::int64_t channel_id);

// Reads over the participants; the caller holds the live lock.
std::vector<VoiceParticipant> participants_in_channel(const LiveState& live, std::int64_t channel_id);
std::vector<VoiceParticipant> all_participants(const LiveState& live);
std::vector<std::uint32_t> participant_ids_of_user(const LiveState& live, std::string_view user_id);
std::vector<std::uint32_t> participant_ids_in_channel(const LiveState& live, std::int64_t channel_id);

// ---- Tracks, subscriptions, keys ----

// Announces a track (kind 1 to 3, id = kind, at most 7680 x 4320 at 240
// fps), replacing one of the same kind and keeping its subscribers.
// Refusals: (bad_request, "invalid track"), (bad_request, "not in a voice
// channel"), (bad_request, "not in voice").
std::optional<Refusal> publish(Hub& hub, std::uint64_t session, TrackInfo track);
// Withdraws the track of kind `track` and ends its subscriptions. Refusals
// as publish for the room checks; unknown tracks are fine.
std::optional<Refusal> unpublish(Hub& hub, std::uint64_t session, std::uint8_t track);
// subscribe (`on`) or unsubscribe to track `track` of participant
// `publisher`. A new subscription starts waiting for a keyframe, and every
// subscribe asks the publisher for one. Refusals: (bad_request, "join the
// voice channel first"), (bad_request, "not in voice"), (unauthorized, "not
// logged in"), (not_found, "that person left"), (forbidden, "not in the
// same voice channel"), (bad_request, "only video tracks can be
// subscribed"), (not_found, "that stream has ended").
std::optional<Refusal> subscribe(Hub& hub, std::uint64_t session, std::uint32_t publisher, std::uint8_t track,
                                 bool on);
// Hands each wrapped key to the participant it names in the caller's room
// (e2ee_key {from, epoch, nonce, ct}); keys to oneself, repeated
// recipients, nonces over 32 or ciphertexts over 256 bytes and strangers
// are skipped. Refusal: (bad_request, "not in voice").
std::optional<Refusal> send_e2ee_keys(Hub& hub, std::uint64_t session, std::uint16_t epoch,
                                      const std::vector<WrappedKey>& keys);
// A subscriber asks the publisher for a keyframe (at most one per 400 ms
// per track). Refusal: (bad_request, "not in voice").
std::optional<Refusal> request_keyframe(Hub& hub, std::uint64_t session, std::uint32_t publisher,
                                        std::uint8_t track);

// Queues keyframe_requested {track} on `p` unless one went out less than
// `interval` ago. The caller holds the live lock.
void send_keyframe_request(Hub& hub, Participant& p, std::uint8_t track, std::chrono::nanoseconds interval);
// Sets the screen track's viewers to its subscribers in ascending order;
// true when they changed. The caller holds the live lock.
bool refresh_screen_viewers(Participant& p);

}  // namespace tovra::hub
