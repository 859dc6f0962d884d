#pragma once
// The call stage's rules without drawing: the tiles of a call in their
// order, which tile is big (focus, then the speaking spotlight held 1.5 s),
// the click rules (a single click on a picture waits 350 ms for a second
// one), the cover and contain fits of a picture, a track's picture rate and
// the statistics lines of the call controls bar.
//
// Thread: the GUI thread; everything here is pure except that it changes
// the StageState it is given.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/toolkit/stage_layout.h"
#include "engine/state/shared_state.h"
#include "proto/config.h"

namespace tovra::stage {

using Clock = std::chrono::steady_clock;

// Track kinds a tile shows: a participant's camera, a shared screen.
inline constexpr TrackKind kCameraKind = TrackKind::Camera;
inline constexpr TrackKind kScreenKind = TrackKind::Screen;
inline constexpr TrackKind kScreenAudioKind = TrackKind::ScreenAudio;

inline constexpr std::chrono::milliseconds kSpotlightHold{1500};
inline constexpr std::chrono::milliseconds kClickWait{350};

struct Tile {
  TileKey key;  // kind Camera: a participant, Screen: a shared screen
  std::string user_id;
  std::string name;
  std::vector<std::string> viewers;  // streams: who watches
  float user_volume = 1;
  float stream_volume = 1;
  bool speaking = false;
  bool muted = false;
  bool deafened = false;
  bool is_me = false;
  bool watching = false;  // streams: the own one, or one asked for
  bool has_camera = false;
  bool has_screen_sound = false;
  bool stream() const { return key.kind == kScreenKind; }
};

// The participants of the call's channel, the own session first and the
// rest by session, each followed by a stream tile while it shares a screen.
std::vector<Tile> stage_tiles(const state::ServerState& server, const state::VoiceView& call,
                              const state::SharedState& s);

struct Spotlight {
  TileKey tile;
  Clock::time_point chosen_at;
};
struct PendingClick {
  TileKey tile;
  Clock::time_point at;
};
// A track's measured picture rate: frames with a new id since `since`.
struct VideoRate {
  std::uint32_t count = 0;
  Clock::time_point since{};
  float fps = 0;
};

// What the stage keeps between frames (the App owns it).
struct StageState {
  std::optional<TileKey> focused_tile;
  bool grid_view = false;
  std::optional<Spotlight> spotlight;
  std::optional<PendingClick> pending_click;
  std::map<std::pair<std::uint32_t, TrackKind>, VideoRate> video_rates;
  std::uint32_t header_value = 0;  // what the header keeps with the layout mode
  std::map<std::pair<std::string, TileKind>, float> remembered_volumes;  // the tile menu's
  Clock::time_point pointer_moved_at{};  // the full-screen view's controls show 2.5 s after it
  // The own mute and deafen flags as read from the engine for one frame.
  std::uint64_t self_voice_frame = 0;
  SelfVoice self_voice;
};

// The big tile of this frame; clears a focus or spotlight whose tile is gone.
std::optional<TileKey> big_tile(StageState& st, const std::vector<Tile>& tiles, Clock::time_point now);

// A click on a tile's body. Without a picture focus toggles at once; with one
// the click waits to see whether a second follows.
void tile_clicked(StageState& st, TileKey tile, bool has_picture, Clock::time_point now);
// A double click on a tile with a picture: the tile to show full screen
// (the waiting click is dropped, focus is not touched).
TileKey tile_double_clicked(StageState& st, TileKey tile);
// Settles a waiting click that is 350 ms old (focus toggles); else the time
// left until it is, for a repaint. None when nothing waits.
std::optional<Clock::duration> settle_click(StageState& st, Clock::time_point now);

// Texture coordinates that fill a tile with a picture, cropping the side
// that is too long equally at both ends.
struct Uv {
  ImVec2 uv0{0, 0}, uv1{1, 1};
};
Uv cover_uv(float picture_w, float picture_h, float tile_w, float tile_h);
// The rectangle that shows the whole picture inside `box`, centred; the box
// itself for a picture of zero size.
TileRect contain_rect(float picture_w, float picture_h, TileRect box);

// Counts a frame with a new id; the rate is worked out once a second.
void count_frame(VideoRate& rate, Clock::time_point now);

// Whether a picture's data is whole: width × height × 4 bytes, each side at
// most 8192 (checked in 64 bits).
bool frame_size_ok(std::uint64_t width, std::uint64_t height, std::size_t bytes);

// The statistics block's lines (or the audio problem's) and their colour.
struct StatsText {
  std::vector<std::string> lines;
  bool problem = false;
};
// `rtt_ms` is the call server's round-trip estimate (the ping).
StatsText stats_text(const state::VoiceView& call, std::uint32_t rtt_ms);
// The width a statistics line may take: (bar centre − 200 − left), at least 60.
float stats_cut_width(float bar_left, float bar_centre_x);

}  // namespace tovra::stage
