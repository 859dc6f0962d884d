// Voice rooms: join, leave, mute and deafen, and the implicit leaves.
#include "server/hub/voice_rooms.h"

#include <algorithm>

#include "proto/base64.h"
#include "proto/crypto/identity.h"
#include "server/rules/keys.h"

namespace tovra::hub {
namespace {

// Adds and removes voice participants and keeps three places in step for each one: the entry in
// live.participants, the voice number on the hub session, and the copy of that number in the
// session's voice_slot, where 0 stands for none. voice_join ends the member's earlier
// participations, then stores and announces the new one. voice_leave, leave_voice_channel and a
// rejoin all end in leave_voice, which undoes the three places and tells the others. It leaves
// behind a remembered mute and deafen state that the member's next voice_join may hand back.
constexpr std::size_t kSessionKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

Refusal refusal(ErrorCode code, std::string text) { return Refusal{code, std::move(text)}; }

void broadcast_event(LiveState& live, Event ev) { Hub::broadcast_locked(live, encode_frame(0, ev)); }

}  // namespace

namespace {

// A room's audio is relayed inside the receive batch of the sender's
// shard: with every member on one shard that is all it takes, while members
// spread over shards cost a hand-off and a wake-up of each other shard per
// datagram. So a joiner's connection moves to the shard of the room's
// earliest member still there (the first joiner stays where it is).
void move_to_room_shard(const LiveState& live, std::uint32_t voice, std::int64_t channel_id,
                        quic::Connection& connection) {
  const Participant* first = nullptr;
  std::uint32_t first_voice = 0;
  // The scan keeps the lowest voice number, so the choice does not depend on map order. With 5 and
  // 9 in the room and 12 joining, 5 decides the shard. The joiner itself and entries without a
  // connection are passed over.
  for (const auto& [n, p] : live.participants) {
    if (n == voice || p.channel_id != channel_id || !p.conn) continue;
    if (!first || n < first_voice) {
      first = &p;
      first_voice = n;
    }
  }
  if (!first || !connection) return;
  const std::size_t room_shard = first->conn.shard();
  if (room_shard != connection.shard()) connection.move_to_shard(room_shard);
}

}  // namespace

std::vector<VoiceParticipant> participants_in_channel(const LiveState& live, std::int64_t channel_id) {
  std::vector<VoiceParticipant> out;
  for (const auto& [n, p] : live.participants)
    if (p.channel_id == channel_id) out.push_back(p.info());
  return out;
}

std::vector<VoiceParticipant> all_participants(const LiveState& live) {
  std::vector<VoiceParticipant> out;
  out.reserve(live.participants.size());
  for (const auto& [n, p] : live.participants) out.push_back(p.info());
  return out;
}

std::vector<std::uint32_t> participant_ids_of_user(const LiveState& live, std::string_view user_id) {
  std::vector<std::uint32_t> out;
  for (const auto& [n, p] : live.participants)
    if (p.user_id == user_id) out.push_back(n);
  return out;
}

std::vector<std::uint32_t> participant_ids_in_channel(const LiveState& live, std::int64_t channel_id) {
  std::vector<std::uint32_t> out;
  for (const auto& [n, p] : live.participants)
    if (p.channel_id == channel_id) out.push_back(n);
  return out;
}

Result<ev::VoiceReady, Refusal> voice_join(Hub& hub, std::uint64_t session, std::int64_t channel_id,
                                          std::string_view e2ee_pub, std::string_view e2ee_sig, bool self_mute,
                                          bool self_deaf) {
  auto channel = hub.db().get_channel(channel_id);
  if (!channel || channel->kind != ChannelKind::Voice) return refusal(ErrorCode::NotFound, "No such voice channel.");

  return hub.with_live([&](LiveState& live) -> Result<ev::VoiceReady, Refusal> {
    auto me = live.sessions.find(session);
    if (me == live.sessions.end()) return refusal(ErrorCode::Unauthorized, "not logged in");

    auto key = crypto::b64url_decode(e2ee_pub);
    auto sig = crypto::b64url_decode(e2ee_sig);
    if (!key || !sig || key->size() != kSessionKeyBytes || sig->size() != kSignatureBytes)
      return refusal(ErrorCode::BadRequest, "bad E2EE key");
    crypto::PublicKey key_bytes{};
    std::copy(key->begin(), key->end(), key_bytes.begin());
    // The message is built from the channel id as well as the key, so the signature check ties the
    // key to the room being joined.
    const auto message = crypto::e2ee_session_message(channel_id, key_bytes);
    if (!crypto::verify_signature(me->second.user_id, message, *sig))
      return refusal(ErrorCode::BadRequest, "E2EE key signature is invalid");

    const std::string user_id = me->second.user_id;
    // Leaving comes before the lookup below because leave_voice records the state that `before`
    // then picks up: a muted member switching from room 3 to room 4 gets the muted state back in
    // the reply. The loop runs over a separate list of ids, as each call erases from
    // live.participants.
    for (std::uint32_t old : participant_ids_of_user(live, user_id)) leave_voice(hub, live, old);

    std::optional<SelfVoiceState> before;
    if (auto recent = live.recent_voice_states.find(user_id); recent != live.recent_voice_states.end()) {
      if (hub.now() - recent->second.left < kRecentVoiceMemory) before = recent->second.state;
      // Taken out even when it is too old, so one leave feeds at most one join.
      live.recent_voice_states.erase(recent);
    }

    const std::uint32_t voice = hub.take_voice_session();
    HubSession& hs = live.sessions.at(session);
    hs.voice = voice;
    if (hs.voice_slot) hs.voice_slot->store(voice);

    Participant p;
    p.user_id = user_id;
    p.channel_id = channel_id;
    p.session = voice;
    // Deafen implies mute: a request of (false, true) is stored as muted and deafened.
    // set_voice_state applies the same rule.
    p.self_mute = self_mute || self_deaf;
    p.self_deaf = self_deaf;
    // Encoding the decoded bytes again gives the record one spelling of the key, whatever text the
    // request used.
    p.e2ee_pub = base64::encode(std::span<const std::uint8_t>(*key));
    p.e2ee_sig = base64::encode(std::span<const std::uint8_t>(*sig));
    p.conn = hs.connection;
    p.client = hs.client;
    p.hub_session = session;
    // Copied before `p` is moved into the map, because the broadcast below still needs it.
    VoiceParticipant record = p.info();
    live.participants.emplace(voice, std::move(p));
    move_to_room_shard(live, voice, channel_id, hs.connection);

    broadcast_event(live, Event{ev::VoiceUpserted{record}});

    ev::VoiceReady ready;
    ready.session = voice;
    ready.participants = participants_in_channel(live, channel_id);
    ready.before = before;
    if (const auto& log = hub.hub_log()) log->debug("voice join session={} channel_id={}", voice, channel_id);
    return ready;
  });
}

void leave_voice(Hub& hub, LiveState& live, std::uint32_t voice) {
  auto it = live.participants.find(voice);
  if (it == live.participants.end()) return;
  // Moved out and erased first, so the loop below visits only the others, while the leaver's
  // fields stay readable until the last event is built.
  Participant leaver = std::move(it->second);
  live.participants.erase(it);

  const MonoTime now = hub.now();
  // Each leave also drops expired entries, so the map does not keep everyone who ever left. The
  // bound mirrors the test in voice_join: at exactly 900 s the state is gone.
  std::erase_if(live.recent_voice_states,
                [&](const auto& e) { return now - e.second.left >= kRecentVoiceMemory; });
  live.recent_voice_states[leaver.user_id] = RecentVoiceState{SelfVoiceState{leaver.self_mute, leaver.self_deaf}, now};

  std::vector<VoiceParticipant> changed;
  // The leaver may have subscribed to tracks of several participants, and erasing an absent number
  // does nothing. Only a participant whose screen viewers changed is announced again, so losing a
  // camera subscriber alone causes no event.
  for (auto& [n, p] : live.participants) {
    for (auto& [track, subs] : p.subscribers) subs.erase(voice);
    if (refresh_screen_viewers(p)) changed.push_back(p.info());
  }
  for (auto& record : changed) broadcast_event(live, Event{ev::VoiceUpserted{std::move(record)}});

  // The session may already be gone or hold a different number, so it is cleared only while it
  // still points at this participation.
  if (auto s = live.sessions.find(leaver.hub_session); s != live.sessions.end() && s->second.voice == voice) {
    s->second.voice.reset();
    if (s->second.voice_slot) s->second.voice_slot->store(0);
  }

  ev::VoiceRemoved removed;
  removed.channel_id = leaver.channel_id;
  removed.session = voice;
  removed.user_id = leaver.user_id;
  broadcast_event(live, Event{std::move(removed)});
  // `leaver` goes here with its own subscriptions, which ends the
  // forwarding of its video to everyone.
}

// The connection-level form the rest of the hub uses (end of a connection,
// kick and ban): the session's current participation leaves.
void Hub::leave_voice_locked(LiveState& live, std::uint64_t session) {
  auto it = live.sessions.find(session);
  if (it == live.sessions.end() || !it->second.voice) return;
  const std::uint32_t voice = *it->second.voice;
  // leave_voice returns early for a number with no participant and would leave the session
  // untouched, so the stale number is cleared here.
  if (live.participants.count(voice) == 0) {
    it->second.voice.reset();
    if (it->second.voice_slot) it->second.voice_slot->store(0);
    return;
  }
  leave_voice(*this, live, voice);
}

void voice_leave(Hub& hub, std::uint64_t session) {
  hub.with_live([&](LiveState& live) {
    auto me = live.sessions.find(session);
    if (me != live.sessions.end() && me->second.voice) hub.leave_voice_locked(live, session);
  });
}

std::optional<Refusal> set_voice_state(Hub& hub, std::uint64_t session, bool self_mute, bool self_deaf) {
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto me = live.sessions.find(session);
    if (me == live.sessions.end() || !me->second.voice) return refusal(ErrorCode::BadRequest, "not in a voice channel");
    auto p = live.participants.find(*me->second.voice);
    if (p == live.participants.end()) return refusal(ErrorCode::BadRequest, "not in voice");
    p->second.self_mute = self_mute || self_deaf;
    p->second.self_deaf = self_deaf;
    broadcast_event(live, Event{ev::VoiceUpserted{p->second.info()}});
    return std::nullopt;
  });
}

void leave_voice_channel(Hub& hub, std::int64_t channel_id) {
  hub.with_live([&](LiveState& live) {
    // The list of numbers is complete before the first leave, because leave_voice erases from the
    // map it was read from.
    for (std::uint32_t voice : participant_ids_in_channel(live, channel_id)) leave_voice(hub, live, voice);
  });
}

}  // namespace tovra::hub
