#pragma once
// The contents of a conversation's 48-point header strip: on the left the
// channel's glyph and name, or the other member's avatar, name and presence
// dot, then the topic after a separator; on the right the header's button
// ("Close chat" beside the call stage, else the member-list switch of a
// channel). Also the header record a conversation is shown under, and the
// call header's choice between its wide and narrow form.
//
// Thread: the GUI thread, under the frame's read lock.
#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/call/call_header.h"
#include "app/toolkit/fonts.h"
#include "app/ui/nav_state.h"
#include "app/ui/picture_lookups.h"
#include "engine/state/shared_state.h"

namespace tovra::chat {

// A channel's record, or for a direct conversation with `dm_with` a record
// named "@{display name}" with no topic.
Channel header_record(const state::ServerState& server, const Channel* channel,
                      const std::optional<std::string>& dm_with);

struct HeaderInputs {
  // The member-list switch and "Close chat" change it.
  app::NavState& nav;
  const app::PictureSource& pictures;  // the other member's avatar
  const state::ServerState& server;
  const Channel& record;
  const std::optional<std::string>& dm_with;  // the other member of a direct conversation
  bool beside_stage = false;                  // the text chat next to the call stage
};

// The row from the cursor across the space left, `height` pixels high, the
// buttons at its right end.
void header_title(const HeaderInputs& in, float height);
// Right to left from `right`, centred on `centre_y`; returns the left edge
// of what it drew (`right` when nothing).
float header_buttons(const HeaderInputs& in, float right, float centre_y);

// Which button the header shows and its hover text.
enum class HeaderButton : std::uint8_t { None, CloseChat, MemberList };
struct HeaderButtonChoice {
  HeaderButton button = HeaderButton::None;
  std::string tooltip;
  bool operator==(const HeaderButtonChoice&) const = default;
};
HeaderButtonChoice header_button(bool beside_stage, bool direct_message, bool member_list_shown);
// The topic shows for a non-empty topic away from the stage.
bool header_shows_topic(const Channel& record, bool beside_stage);

// `text` cut to fit `width` pixels in `style`, ending in "…" when cut.
std::string truncate_to_width(std::string_view text, app::TextStyle style, float width);

}  // namespace tovra::chat

namespace tovra::stage {

// Wider than 820 points counts as wide.
inline constexpr float kWideHeader = 820;
bool header_is_wide(float width_pt);
// The call header's right part in a scope of its own, told whether the
// strip's available width is wide.
void call_header_layout(CallHeader& header);

}  // namespace tovra::stage
