#pragma once
// The GIF picker popup's body and the inline GIF of a message.
//
// `gif_picker` draws, 460 wide: the search row, the title, then the key
// state, the one-character hint, the searching or failure line, or the
// results in a scroll area of at most 340 with the hint line; Down/Tab,
// Up/Shift+Tab and Enter belong to it while its search box has the focus
// (taken through the frame's key gate before any text box reads them). It
// returns the link of the GIF chosen this frame. The search, the selection
// and the query live in the App's composer state; the owner's draft of a new
// key in the picker's own state.
//
// `gif_embed` draws one GIF-service link of a message as the animation:
// a loading box, nothing once the link failed (or is no GIF-service media
// link: those are never fetched), else the frames at most 320 x 240 and
// twice their size; a click opens the link in the browser.
//
// Thread: the interface thread, under the frame's read lock.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/gif/gif_links.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/server_state.h"

namespace tovra::app {
struct FrameContext;
class KeyGate;
}  // namespace tovra::app

namespace tovra::chat {

struct ComposerState;
struct GifPicker;

inline constexpr float kGifPickerWidth = 460;
inline constexpr float kGifScrollHeight = 340;
inline constexpr float kGifSearchWidth = 330;
inline constexpr float kGifKeyBoxWidth = 300;
inline constexpr const char* kGifOneCharacter = "Keep typing to search GIPHY\u2026";
inline constexpr const char* kGifNeedsUpdate = "This server needs updating before it can have GIF search.";
inline constexpr const char* kGifOwnerSetup =
    "GIF search is off on your server. Add a GIPHY API key (you can get one free at developers.giphy.com) to "
    "turn it on for everyone on the server.";
inline constexpr const char* kGifEmbedLoading = "Loading GIF\u2026";
inline constexpr const char* kGifEmbedTooltip = "GIF from GIPHY (click to open)";

// The search box's fixed id: the key step and the search row use the same.
ImGuiID gif_search_box_id();

// "TRENDING GIFS" for the empty query, else "GIFS FOR “{}”" with the
// normalised query in full Unicode capitals.
std::string gif_title(std::string_view normalised_query);

// What shows while the server has no key.
enum class GifKeyState { NeedsUpdate, OwnerSetup, AskOwner };
GifKeyState gif_key_state(const state::ServerState& server);

// This frame's moves: a next and then a previous step (both cancel out).
struct GifMoves {
  bool next = false, previous = false, send = false;
};
// The moves, taken from `keys` only while the search box has the focus.
GifMoves gif_picker_keys(app::KeyGate& keys, bool search_focused, bool shift);
// The selection after the moves, for `n` > 0 results.
std::size_t gif_step_selection(std::size_t stored, std::size_t n, const GifMoves& moves);

// The inline size of a w x h frame: scaled by the least of 320 / w,
// 240 / h and 2.
ImVec2 gif_embed_size(float w, float h);

// The GIF links of a message: its words (split at white space) that are
// the service's media links, in order.
std::vector<std::string> message_gif_links(std::string_view content, const giphy::ServiceSettings& settings);
// Whether the message shows only its animation: its trimmed text is its
// one GIF link.
bool gif_only(std::string_view content, const std::vector<std::string>& links);

// The picker's state in the App, made on first use.
GifPicker& gif_picker_state(const app::FrameContext& ctx, ComposerState& composer);

std::optional<std::string> gif_picker(const app::FrameContext& ctx, ComposerState& composer,
                                      const state::ServerState& server, std::vector<app::UiAction>& actions);

void gif_embed(const app::FrameContext& ctx, ComposerState& composer, const std::string& url);

}  // namespace tovra::chat
