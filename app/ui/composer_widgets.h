#pragma once
// The drawn pieces around the composer's input row: the queued images'
// tiles, the reply bar, the notice that replaces the composer in a direct
// conversation with a blocked member, the suggestion box and the menu row
// with a selection mark. Each adds itself at the layout cursor of the
// current toolkit window and reports what was clicked; the caller changes
// its state.
//
// Thread: the GUI thread, under the frame's read lock.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/ui/picture_lookups.h"
#include "app/base/suggestion.h"
#include "app/toolkit/ui_action.h"
#include "engine/engine_api.h"

namespace tovra::state {
struct ServerState;
}

namespace tovra::chat {

// The message the next send answers.
struct ReplyTarget {
  std::int64_t message = 0;
  std::string author;  // display name
  bool operator==(const ReplyTarget&) const = default;
};

inline constexpr float kTileWidth = 110, kTileHeight = 96;
inline constexpr std::uint32_t kTileFill = 0x1e1916;
inline constexpr std::uint32_t kSuggestionSelectedFill = 0x2a231f;
inline constexpr float kSuggestionRowHeight = 32;

// "draft:{byte length}:{SHA-256 hex}", the preview's cache key.
std::string attachment_cache_key(const std::vector<std::uint8_t>& bytes);

// The tiles of the queued images side by side (wrapping at the width left);
// the index whose remove button was clicked, if any.
std::optional<std::size_t> attachment_tiles(const std::vector<OutgoingFile>& list,
                                            const app::PictureSource& pictures);

// "Replying to {author}" with the "Cancel reply" button, which empties
// `reply_to`. Draws nothing without a target.
void reply_bar(std::optional<ReplyTarget>& reply_to);
// The "Cancel reply" cross; true when clicked.
bool cancel_reply_button();

inline constexpr const char* kBlockedText = "You can't send messages to someone you've blocked.";
// The blocked notice's row; "Unblock" pushes the unblock of `user`.
void blocked_notice(const std::string& user, std::vector<app::UiAction>& actions);
void unblock_button(const std::string& user, std::vector<app::UiAction>& actions);

// What the suggestion box needs besides its rows: the server (avatars of
// mention rows), its pictures and the custom emoji lookup.
struct SuggestionPictures {
  const state::ServerState* server = nullptr;
  const app::PictureSource* pictures = nullptr;
  emoji::TextureLookup custom_emoji;
};

// The header and the rows; the row under the pointer becomes `index`. The
// clicked row's index, if any.
std::optional<std::size_t> suggestion_popup(std::string_view header, const std::vector<Suggestion>& rows,
                                            std::size_t& index, const SuggestionPictures& pictures);

// A menu row with a mark at its right end: circular (a choice among
// several) or square (a switch). True when clicked.
bool selectable_row(std::string_view text, bool selected, bool circular);
// The mark alone, in a 16 x 16 box centred on `centre`.
void paint_selection_mark(ImDrawList* list, ImVec2 centre, bool selected, bool circular);

}  // namespace tovra::chat
