// Tracks, subscriptions, wrapped call keys and keyframe requests.
#include <algorithm>
#include <set>

#include "proto/media_packets.h"
#include "server/hub/video_relay.h"
#include "server/hub/voice_rooms.h"

namespace tovra::hub {
namespace {

// Maintains each participant's published tracks and their subscribers, and passes keyframe
// requests and wrapped keys to single participants. Each request first resolves session to voice
// number to participant under the live lock. Subscribers are stored on the publisher, by track id
// and then by the subscriber's voice number. The viewers list in the screen track's record is
// derived from them, so code that changes screen subscribers while the track stays published has
// to call refresh_screen_viewers and broadcast the record when it reports a change. Keyframe
// requests share one timestamp per track, whichever path sent them.
constexpr std::uint32_t kMaxWidth = 7680;
constexpr std::uint32_t kMaxHeight = 4320;
constexpr std::uint32_t kMaxFps = 240;
constexpr std::size_t kMaxKeyNonce = 32;
constexpr std::size_t kMaxKeyCiphertext = 256;

Refusal refusal(ErrorCode code, std::string text) { return Refusal{code, std::move(text)}; }

void broadcast_record(LiveState& live, const Participant& p) {
  Hub::broadcast_locked(live, encode_frame(0, Event{ev::VoiceUpserted{p.info()}}));
}

bool valid_track(const TrackInfo& t) {
  const auto kind = static_cast<std::uint8_t>(t.kind);
  // The id must equal the kind because subscribers are keyed by track id while tracks are looked
  // up by kind; a mismatch would separate a track from its subscribers. Zero sizes and a zero
  // frame rate pass, as only upper limits are tested.
  return kind >= media::kKindCamera && kind <= media::kKindScreenAudio && t.id == kind && t.width <= kMaxWidth &&
         t.height <= kMaxHeight && t.fps <= kMaxFps;
}

// The caller's participant for publish and unpublish, or the refusal.
Result<Participant*, Refusal> own_participant(LiveState& live, std::uint64_t session) {
  auto me = live.sessions.find(session);
  // A session without a voice number and a number without a participant are told apart, so the two
  // refusals carry different texts.
  if (me == live.sessions.end() || !me->second.voice) return refusal(ErrorCode::BadRequest, "not in a voice channel");
  auto p = live.participants.find(*me->second.voice);
  if (p == live.participants.end()) return refusal(ErrorCode::BadRequest, "not in voice");
  return &p->second;
}

}  // namespace

bool refresh_screen_viewers(Participant& p) {
  std::vector<std::uint32_t> viewers;
  if (auto subs = p.subscribers.find(media::kKindScreen); subs != p.subscribers.end())
    for (const auto& [voice, sub] : subs->second) viewers.push_back(voice);  // map order: ascending
  auto track = std::find_if(p.tracks.begin(), p.tracks.end(),
                            [](const TrackInfo& t) { return static_cast<std::uint8_t>(t.kind) == media::kKindScreen; });
  // Without a published screen track there is no record to update, so the result is false even if
  // subscribers exist. Comparing whole lists works because both were built in ascending order.
  if (track == p.tracks.end() || track->viewers == viewers) return false;
  track->viewers = std::move(viewers);
  return true;
}

void send_keyframe_request(Hub& hub, Participant& p, std::uint8_t track, std::chrono::nanoseconds interval) {
  const MonoTime now = hub.now();
  if (auto last = p.keyframe_sent_at.find(track); last != p.keyframe_sent_at.end()) {
    // A stored time later than now counts as no time passed.
    const auto passed = now > last->second ? now - last->second : MonoTime::duration::zero();
    // A dropped request does not move the stored time. With a 400 ms interval and a request sent
    // at 1000 ms, one at 1300 ms is dropped and one at 1400 ms goes out.
    if (passed < interval) return;
  }
  p.keyframe_sent_at[track] = now;
  p.client.send_frame(encode_frame(0, Event{ev::KeyframeRequested{track}}));
}

std::optional<Refusal> publish(Hub& hub, std::uint64_t session, TrackInfo track) {
  if (!valid_track(track)) return refusal(ErrorCode::BadRequest, "invalid track");
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto p = own_participant(live, session);
    if (!p) return p.error();
    Participant& me = **p;
    // Removing the old entry first keeps at most one track per kind. me.subscribers is left alone,
    // so current viewers carry over to the replacement.
    std::erase_if(me.tracks, [&](const TrackInfo& t) { return t.kind == track.kind; });
    // The viewers in the request are discarded; refresh_screen_viewers below fills them from the
    // real subscribers. Its result can be ignored because the record is broadcast in any case.
    track.viewers.clear();
    me.tracks.push_back(std::move(track));
    std::stable_sort(me.tracks.begin(), me.tracks.end(),
                     [](const TrackInfo& a, const TrackInfo& b) { return a.kind < b.kind; });
    refresh_screen_viewers(me);
    broadcast_record(live, me);
    return std::nullopt;
  });
}

std::optional<Refusal> unpublish(Hub& hub, std::uint64_t session, std::uint8_t track) {
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto p = own_participant(live, session);
    if (!p) return p.error();
    Participant& me = **p;
    // Runs even if the track is not in the list. The viewers need no refresh here, since they
    // disappear together with the track's own record.
    me.subscribers.erase(track);  // ends every subscription to it
    const auto removed = std::erase_if(
        me.tracks, [&](const TrackInfo& t) { return static_cast<std::uint8_t>(t.kind) == track; });
    // Withdrawing a track that was not published changes no record, so nothing is announced.
    if (removed > 0) broadcast_record(live, me);
    return std::nullopt;
  });
}

std::optional<Refusal> subscribe(Hub& hub, std::uint64_t session, std::uint32_t publisher, std::uint8_t track,
                                 bool on) {
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto me = live.sessions.find(session);
    if (me == live.sessions.end() || !me->second.voice)
      return refusal(ErrorCode::BadRequest, "join the voice channel first");
    const std::uint32_t my_voice = *me->second.voice;
    auto mine = live.participants.find(my_voice);
    if (mine == live.participants.end()) return refusal(ErrorCode::BadRequest, "not in voice");
    const quic::Connection my_conn = me->second.connection;
    // Without a connection the rtt is zero, which leaves the new subscription the shortest limit,
    // 350 ms.
    const auto rtt = my_conn ? my_conn.rtt() : std::chrono::nanoseconds{};

    auto target = live.participants.find(publisher);
    if (target == live.participants.end()) return refusal(ErrorCode::NotFound, "that person left");
    Participant& t = target->second;
    if (t.channel_id != mine->second.channel_id)
      return refusal(ErrorCode::Forbidden, "not in the same voice channel");

    if (on) {
      if (track != media::kKindCamera && track != media::kKindScreen)
        return refusal(ErrorCode::BadRequest, "only video tracks can be subscribed");
      const bool published = std::any_of(t.tracks.begin(), t.tracks.end(), [&](const TrackInfo& ti) {
        return static_cast<std::uint8_t>(ti.kind) == track;
      });
      if (!published) return refusal(ErrorCode::NotFound, "that stream has ended");
      TrackSubscribers& subs = t.subscribers[track];
      // Subscribing again keeps the existing ForwardState with its packets in flight, sequence
      // counter and limit. A fresh one starts out lagging and skips packets until a keyframe
      // arrives.
      if (subs.count(my_voice) == 0) {
        subs.emplace(my_voice, Subscription(my_conn, std::make_shared<ForwardState>(rtt)));
      }
      // This path does not test the throttle, so a new viewer need not wait out an earlier
      // request. It still stores the time, which holds back throttled requests that follow: after
      // a subscribe at 1000 ms, request_keyframe sends nothing before 1400 ms.
      t.keyframe_sent_at[track] = hub.now();
      t.client.send_frame(encode_frame(0, Event{ev::KeyframeRequested{track}}));
    } else if (auto subs = t.subscribers.find(track); subs != t.subscribers.end()) {
      // Unsubscribing does not check the track kind or whether a subscription existed; an unknown
      // combination just has no effect.
      subs->second.erase(my_voice);
    }
    // Covers both directions. A repeated subscribe or a camera track leaves the screen viewers as
    // they were, so no record is sent.
    if (refresh_screen_viewers(t)) broadcast_record(live, t);
    return std::nullopt;
  });
}

std::optional<Refusal> send_e2ee_keys(Hub& hub, std::uint64_t session, std::uint16_t epoch,
                                      const std::vector<WrappedKey>& keys) {
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto me = live.sessions.find(session);
    if (me == live.sessions.end() || !me->second.voice) return refusal(ErrorCode::BadRequest, "not in voice");
    const std::uint32_t from = *me->second.voice;
    auto mine = live.participants.find(from);
    if (mine == live.participants.end()) return refusal(ErrorCode::BadRequest, "not in voice");
    const std::int64_t channel = mine->second.channel_id;

    std::set<std::uint32_t> recipients;
    for (const WrappedKey& k : keys) {
      if (k.to == from) continue;
      // A recipient counts before the size check: an oversized key for a
      // peer also blocks a later one for it in this request.
      if (!recipients.insert(k.to).second) continue;
      if (k.nonce.size() > kMaxKeyNonce || k.ct.size() > kMaxKeyCiphertext) continue;
      auto to = live.participants.find(k.to);
      // A recipient who has left or sits in another room is passed over without refusing the
      // request, so the remaining keys still go out.
      if (to == live.participants.end() || to->second.channel_id != channel) continue;
      to->second.client.send_frame(encode_frame(0, Event{ev::E2eeKey{from, epoch, k.nonce, k.ct}}));
    }
    return std::nullopt;
  });
}

std::optional<Refusal> request_keyframe(Hub& hub, std::uint64_t session, std::uint32_t publisher,
                                        std::uint8_t track) {
  return hub.with_live([&](LiveState& live) -> std::optional<Refusal> {
    auto me = live.sessions.find(session);
    if (me == live.sessions.end() || !me->second.voice) return refusal(ErrorCode::BadRequest, "not in voice");
    const std::uint32_t my_voice = *me->second.voice;
    auto mine = live.participants.find(my_voice);
    // From here on, a request that no longer fits the state, such as one for a publisher who has
    // left, is dropped silently and reported as success.
    if (mine == live.participants.end()) return std::nullopt;
    auto target = live.participants.find(publisher);
    if (target == live.participants.end() || target->second.channel_id != mine->second.channel_id)
      return std::nullopt;
    auto subs = target->second.subscribers.find(track);
    // Only a current subscriber of this very track can trigger a request to the publisher.
    if (subs == target->second.subscribers.end() || subs->second.count(my_voice) == 0) return std::nullopt;
    send_keyframe_request(hub, target->second, track, kKeyframeAskInterval);
    return std::nullopt;
  });
}

}  // namespace tovra::hub
