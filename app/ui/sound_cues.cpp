/*
 * Turns differences between two views of the voice room into sounds. Each call condenses the
 * inputs into a fresh snapshot, compares it with the caller's previous one and then replaces that.
 * When the call itself changed, the people and shares are not compared, so entering a full room
 * doesn't sound once per difference. The caller must keep one snapshot across frames, since it is
 * the only memory here.
 */
#include "app/ui/sound_cues.h"

#include <algorithm>

namespace tovra::app {
namespace {

// Reduces the server's state to what the comparison needs. Without a call, a server list or a
// matching server, the sets stay empty.
VoiceSnapshot current(const VoiceInputs& in) {
  VoiceSnapshot now;
  now.call = in.call;
  if (!in.call || !in.servers) return now;
  const auto server = std::find_if(in.servers->begin(), in.servers->end(),
                                   [&](const state::ServerState& s) { return s.key == in.call->server; });
  if (server == in.servers->end()) return now;
  for (const auto& [session, p] : server->voice) {
    if (p.channel_id != in.call->channel) continue;
    bool screen = false;
    for (const TrackInfo& t : p.tracks) {
      if (t.kind != TrackKind::Screen) continue;
      screen = true;
      // The index creates an entry even for a share nobody watches, so its first viewer can later
      // be told from a share that just began.
      now.viewers[session].insert(t.viewers.begin(), t.viewers.end());
    }
    now.participants[session] = screen;
  }
  for (const auto& [session, kind] : in.wanted_tracks) {
    const auto p = server->voice.find(session);
    // A wanted track counts as watched only while its owner really has that screen track.
    if (p == server->voice.end()) continue;
    // A track's id is its kind's byte: the server refuses any other.
    const bool screen = std::any_of(p->second.tracks.begin(), p->second.tracks.end(), [&](const TrackInfo& t) {
      return t.kind == kind && t.kind == TrackKind::Screen;
    });
    if (screen) now.watched.insert({session, kind});
  }
  return now;
}

}  // namespace

std::vector<SoundCue> sound_cues(VoiceSnapshot& snapshot, const VoiceInputs& in) {
  std::vector<SoundCue> cues;
  VoiceSnapshot now = current(in);
  // Between leaving one channel and entering the next nothing sounds.
  if (!in.call && in.voice_target_set) return cues;

  const auto& before = snapshot.call;
  // A different server, channel or own session makes the old sets incomparable, so they are
  // replaced whole. A new session in the same channel sounds nothing.
  if (!before || !now.call || before->server != now.call->server || before->channel != now.call->channel ||
      before->own_session != now.call->own_session) {
    if (!before && now.call) cues.push_back(SoundCue::Join);
    if (before && !now.call) cues.push_back(SoundCue::Leave);
    // The snapshot survives a pending join, so moving from channel 1 to 2 sounds one Join and no
    // Leave.
    if (before && now.call && (before->server != now.call->server || before->channel != now.call->channel))
      cues.push_back(SoundCue::Join);
    snapshot = std::move(now);
    return cues;
  }

  const std::uint32_t own = now.call->own_session;
  bool joined = false, left = false, started = false, stopped = false;
  for (const auto& [session, screen] : now.participants) {
    const auto was = snapshot.participants.find(session);
    if (was == snapshot.participants.end()) {
      joined |= session != own;
      // Someone who arrives already sharing sounds Join, not ShareStarted.
      continue;
    }
    started |= screen && !was->second;
    stopped |= !screen && was->second;
  }
  for (const auto& [session, screen] : snapshot.participants)
    left |= !now.participants.count(session) && session != own;
  // Flags, not counts: three people arriving in one frame give one Join.
  if (joined) cues.push_back(SoundCue::Join);
  if (left) cues.push_back(SoundCue::Leave);
  if (started) cues.push_back(SoundCue::ShareStarted);
  if (stopped) cues.push_back(SoundCue::ShareStopped);

  const bool tuned_in = std::any_of(now.watched.begin(), now.watched.end(),
                                    [&](const auto& w) { return !snapshot.watched.count(w); });
  const bool tuned_out = std::any_of(snapshot.watched.begin(), snapshot.watched.end(), [&](const auto& w) {
    if (now.watched.count(w)) return false;
    // A share that ended or a sharer who left sounds no tune-out.
    const auto p = now.participants.find(w.first);
    return p != now.participants.end() && p->second;
  });
  if (tuned_in) cues.push_back(SoundCue::TuneIn);
  if (tuned_out) cues.push_back(SoundCue::TuneOut);

  bool someone_in = false, someone_out = false;
  for (const auto& [sharer, viewers] : now.viewers) {
    const auto was = snapshot.viewers.find(sharer);
    // A share that is new this frame has no earlier viewers to compare with.
    if (was == snapshot.viewers.end()) continue;
    for (std::uint32_t v : viewers) someone_in |= v != own && !was->second.count(v);
    // A viewer who left the channel is covered by Leave, so only one still present counts as
    // tuning out.
    for (std::uint32_t v : was->second) someone_out |= v != own && !viewers.count(v) && now.participants.count(v);
  }
  // If one viewer comes as another goes, only the arrival sounds.
  if (someone_in)
    cues.push_back(SoundCue::TuneIn);
  else if (someone_out)
    cues.push_back(SoundCue::TuneOut);

  snapshot = std::move(now);
  return cues;
}

}  // namespace tovra::app
