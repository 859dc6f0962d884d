/*
 * Builds the call's tile list from the shared state and decides, from that list and the StageState
 * passed in, which tile is big. Clicks reach the focus through toggle_focus, either at once or
 * later when settle_click finds the wait over, so settle_click has to be called repeatedly while a
 * click is pending. big_tile then reads that focus before it considers the speaking spotlight. The
 * remaining functions are independent sums for picture fits, frame rates and statistics.
 */
#include "app/toolkit/stage_rules.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovra::stage {
namespace {

bool has_track(const VoiceParticipant& p, TrackKind kind) {
  return std::any_of(p.tracks.begin(), p.tracks.end(), [&](const TrackInfo& t) { return t.kind == kind; });
}

// Volumes are kept by user, so two sessions of one user share a value; a user without an entry
// plays at 1.
float volume_of(const std::unordered_map<std::string, float>& volumes, const std::string& user) {
  const auto it = volumes.find(user);
  return it == volumes.end() ? 1.0f : it->second;
}

bool tile_exists(const std::vector<Tile>& tiles, TileKey key) {
  return std::any_of(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.key == key; });
}

void toggle_focus(StageState& st, TileKey tile) {
  if (st.focused_tile == tile)
    st.focused_tile.reset();
  else
    st.focused_tile = tile;
}

}  // namespace

std::vector<Tile> stage_tiles(const state::ServerState& server, const state::VoiceView& call,
                              const state::SharedState& s) {
  // These point into server.voice, which is why the loop binds by reference: pointers to copies
  // would dangle.
  std::vector<const VoiceParticipant*> people;
  for (const auto& [session, p] : server.voice)
    if (p.channel_id == call.channel_id) people.push_back(&p);
  // The map is by session already; only the own one moves to the front.
  std::stable_partition(people.begin(), people.end(),
                        [&](const VoiceParticipant* p) { return p->session == call.session; });
  std::vector<Tile> out;
  for (const VoiceParticipant* p : people) {
    Tile t;
    t.key = {p->session, kCameraKind};
    t.user_id = p->user_id;
    t.name = server.display_name(p->user_id);
    t.user_volume = volume_of(s.user_volumes, p->user_id);
    t.stream_volume = volume_of(s.stream_volumes, p->user_id);
    t.speaking = call.speaking.count(p->session) > 0;
    t.muted = p->self_mute;
    t.deafened = p->self_deaf;
    t.is_me = p->session == call.session;
    t.has_camera = has_track(*p, TrackKind::Camera);
    const bool screen = has_track(*p, TrackKind::Screen);
    const bool sound = has_track(*p, TrackKind::ScreenAudio);
    out.push_back(t);
    if (!screen) continue;
    // The stream tile starts as a copy of the participant's, keeping name, user and volumes. The
    // voice and camera flags are cleared because they describe the person.
    Tile st = t;
    st.key = {p->session, kScreenKind};
    st.speaking = st.muted = st.deafened = st.has_camera = false;
    st.has_screen_sound = sound;
    st.watching = st.is_me || call.watching.count({p->session, kScreenKind}) > 0;
    for (const TrackInfo& track : p->tracks) {
      if (track.kind != TrackKind::Screen) continue;
      // Viewers are session numbers; one that has no voice entry on the server is left out.
      for (std::uint32_t v : track.viewers)
        if (auto w = server.voice.find(v); w != server.voice.end()) st.viewers.push_back(server.display_name(w->second.user_id));
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::optional<TileKey> big_tile(StageState& st, const std::vector<Tile>& tiles, Clock::time_point now) {
  // An existing focus wins even in grid view. A focus whose tile is gone falls through to the
  // rules below in the same call.
  if (st.focused_tile) {
    if (tile_exists(tiles, *st.focused_tile)) return st.focused_tile;
    st.focused_tile.reset();
  }
  if (st.grid_view) return std::nullopt;
  std::vector<TileKey> candidates;
  for (const Tile& t : tiles)
    if (!t.stream() && t.speaking && !t.is_me) candidates.push_back(t.key);
  // chosen_at is renewed while the tile speaks, so the hold runs from its last speech. If A stops
  // at 0 s and B starts at 0.2 s, A stays big until more than 1.5 s have passed; with no other
  // speaker A stays on. Own speech and streams are not candidates.
  if (st.spotlight && tile_exists(tiles, st.spotlight->tile)) {
    if (std::find(candidates.begin(), candidates.end(), st.spotlight->tile) != candidates.end())
      st.spotlight->chosen_at = now;
    else if (!candidates.empty() && now - st.spotlight->chosen_at > kSpotlightHold)
      st.spotlight = Spotlight{candidates.front(), now};
    return st.spotlight->tile;
  }
  if (candidates.empty()) {
    st.spotlight.reset();
    return std::nullopt;
  }
  st.spotlight = Spotlight{candidates.front(), now};
  return st.spotlight->tile;
}

void tile_clicked(StageState& st, TileKey tile, bool has_picture, Clock::time_point now) {
  // A further click replaces the waiting one and starts the wait again.
  if (has_picture)
    st.pending_click = PendingClick{tile, now};
  else
    toggle_focus(st, tile);
}

TileKey tile_double_clicked(StageState& st, TileKey tile) {
  st.pending_click.reset();
  return tile;
}

std::optional<Clock::duration> settle_click(StageState& st, Clock::time_point now) {
  if (!st.pending_click) return std::nullopt;
  const Clock::duration age = now - st.pending_click->at;
  // A click 100 ms old returns 250 ms; at exactly 350 ms it settles.
  if (age < kClickWait) return kClickWait - age;
  const TileKey tile = st.pending_click->tile;
  st.pending_click.reset();
  toggle_focus(st, tile);
  return std::nullopt;
}

Uv cover_uv(float pw, float ph, float tw, float th) {
  if (pw <= 0 || ph <= 0 || tw <= 0 || th <= 0) return {};
  const float picture = pw / ph, tile = tw / th;
  // A 1600 × 900 picture in a square tile gives r = 1 / 1.778 = 0.5625, so u runs from about 0.219
  // to 0.781 and v stays whole.
  if (picture > tile) {  // too wide: crop left and right
    const float r = tile / picture;
    return {ImVec2(0.5f - r / 2, 0), ImVec2(0.5f + r / 2, 1)};
  }
  const float r = picture / tile;  // too tall: crop top and bottom
  return {ImVec2(0, 0.5f - r / 2), ImVec2(1, 0.5f + r / 2)};
}

TileRect contain_rect(float pw, float ph, TileRect box) {
  if (pw <= 0 || ph <= 0) return box;
  // The smaller scale keeps both sides inside. A 1600 × 900 picture in a 400 × 400 box gets k =
  // 0.25 and becomes 400 × 225, with 87.5 free above and below.
  const float k = std::min(box.width() / pw, box.height() / ph);
  const float w = pw * k, h = ph * k;
  const ImVec2 c((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2);
  return {ImVec2(c.x - w / 2, c.y - h / 2), ImVec2(c.x + w / 2, c.y + h / 2)};
}

void count_frame(VideoRate& rate, Clock::time_point now) {
  ++rate.count;
  const std::chrono::duration<double> elapsed = now - rate.since;
  // Divides by the time that really passed, since a window closes only when a frame arrives: 30
  // frames over 1.2 s give 25. Without new frames fps keeps its last value.
  if (elapsed.count() >= 1.0) {
    rate.fps = static_cast<float>(rate.count / elapsed.count());
    rate.count = 0;
    rate.since = now;
  }
}

bool frame_size_ok(std::uint64_t width, std::uint64_t height, std::size_t bytes) {
  // Checked before multiplying, so the product is at most 8192 × 8192 × 4 and cannot overflow.
  if (width > 8192 || height > 8192) return false;
  return width * height * 4 == static_cast<std::uint64_t>(bytes);
}

StatsText stats_text(const state::VoiceView& call, std::uint32_t rtt_ms) {
  if (call.problem) return {{"Audio problem:", *call.problem}, true};
  const std::uint64_t total = call.audio_lost + call.audio_received;
  // Before the first packet the total is 0 and loss reads as 0 instead of dividing by it; 5 lost
  // and 195 received give 2.5.
  const double loss = total == 0 ? 0.0 : static_cast<double>(call.audio_lost) * 100.0 / static_cast<double>(total);
  StatsText t;
  t.lines.push_back(fmt::format("{} ms ping · jitter {:.0f} ms", rtt_ms, call.jitter_ms));
  t.lines.push_back(fmt::format("buffer {} ms · loss {:.1f}%", call.latency_ms, loss));
  if (call.camera_on || call.screen_on) t.lines.push_back(fmt::format("sending {} kbps", call.video_kbps));
  return t;
}

// With the bar's left at 20, a centre of 500 gives 280, while 240 would give 20 and is raised to
// 60.
float stats_cut_width(float bar_left, float bar_centre_x) { return std::max(60.0f, bar_centre_x - 200 - bar_left); }

}  // namespace tovra::stage
