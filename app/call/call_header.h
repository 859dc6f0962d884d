#pragma once
// The call stage's header row (chat toggle with unread marks, grid/speaker
// switch, end-to-end-encryption badge, then the rest of the row) and the
// context menu of a stage tile (mute with remembered volumes, volume
// sliders, stop watching, full screen, focus).
//
// Thread: the GUI thread, under the shared state's read lock; views only
// push actions.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/toolkit/fonts.h"
#include "app/toolkit/stage_layout.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/server_state.h"
#include "engine/state/voice_view.h"

namespace tovra::stage {

// What the header reads of the running call.
struct CallRecord {
  std::int64_t channel_id = 0;
  std::string call_code;
  bool keys_ready = false;
};
// The record of the engine's call view: its channel, the keys' code and
// whether every peer's key is verified.
CallRecord call_record(const state::VoiceView& view);

// Layout modes the stage keeps.
inline constexpr std::uint8_t kGridView = 0;
inline constexpr std::uint8_t kSpeakerView = 1;

struct CallHeader {
  bool& chat_shown;
  std::uint32_t& stage_value;  // the value the stage keeps with the mode; reset on a switch
  std::uint8_t& layout_mode;
  const state::ServerState& server;
  const CallRecord& call;
  bool wide = false;  // more than 820 points across
  std::vector<app::UiAction>& actions;
  std::function<void()> tail;  // the rest of the row
};
void call_header(CallHeader& h);

// The badge's text and whether it shows green (keys ready, or nobody else
// in the call's channel).
struct Badge {
  std::string text;
  bool secure;
};
Badge encryption_badge(const state::ServerState& server, const CallRecord& call, bool wide);
// `text` cut at the end, with "…", to fit `width` pixels in `style`.
std::string fit_one_line(const app::TextStyle& style, std::string_view text, float width);

// The rest of the header row, in a left-to-right row whose items are centred
// on the cursor's line `height` pixels high: the loudspeaker, the channel's
// name on one line, and, while more than 60 points remain after the name,
// a 1 x 22 separator and `second` (its whole text as tooltip).
void call_header_tail(std::string_view name, std::string_view second, float width, float height);

// The secure badge's contents: the text at 12.5 points in #BFE3BC and a
// green padlock; its size.
ImVec2 badge_contents(ImDrawList* list, ImVec2 min, std::string_view text);
// The padlock in the c x c square at `min`.
void paint_padlock(ImDrawList* list, ImVec2 min, float c);

// The chat toggle's tooltip.
std::string chat_toggle_tooltip(bool chat_shown, const state::ServerState& server, std::int64_t channel);

struct StageFocus {
  bool active = false;
  TileKey tile;
};
struct FullScreenRequest {
  bool on = false;
  TileKey tile;
};
// Volumes to restore on unmute, by (user id, tile kind).
using RememberedVolumes = std::map<std::pair<std::string, TileKind>, float>;

inline constexpr TileKind kPersonTile = TileKind::Person;
inline constexpr TileKind kStreamTile = TileKind::Stream;

struct TileMenu {
  bool no_audio_controls = false;
  TileKind tile_kind = kPersonTile;
  float person_volume = 1;
  float stream_volume = 1;
  bool stream_has_sound = true;
  std::string user_id;
  StageFocus& focus;
  RememberedVolumes& remembered;
  FullScreenRequest& full_screen;
  std::vector<app::UiAction>& actions;
  std::string display_name;
  bool watching = false;
  TileKey tile;
  bool full_screen_allowed = true;
};
void tile_menu(TileMenu& m);

// The mute box's click: the volume to set (the remembered one above 0.001,
// else 1.0, when muted; 0 otherwise, remembering the current one).
float toggle_mute(bool muted, float current, RememberedVolumes& remembered, const std::pair<std::string, TileKind>& key);

}  // namespace tovra::stage
