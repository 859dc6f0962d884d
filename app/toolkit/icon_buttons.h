#pragma once
// Square buttons that show only a painted glyph and name their action in a
// tooltip. Each allocates a size x size square at the layout cursor, paints
// its background by state (active #3a2a20, hovered #2f2823, else none) and
// its glyph in the square shrunk by 0.2 size on every side, coloured accent
// when active, light when hovered, grey otherwise, unless the button fixes
// the colour. The caller decides what a click does.
//
// Thread: the GUI thread, inside a toolkit window.
#include <imgui.h>

#include <cstdint>
#include <string_view>

#include "app/toolkit/theme.h"

namespace tovra::icons {

inline constexpr unsigned kButtonActiveFill = 0x3a2a20;
inline constexpr unsigned kButtonHoverFill = 0x2f2823;

app::ClickResponse close_button(std::string_view tooltip, bool active, float size);
app::ClickResponse members_button(std::string_view tooltip, bool active, float size);
app::ClickResponse chat_button(std::string_view tooltip, bool active, float size);
app::ClickResponse invite_button(std::string_view tooltip, bool active, float size);
app::ClickResponse add_channel_button(std::string_view tooltip, bool active, float size);
app::ClickResponse remove_button(std::string_view tooltip, bool active, float size);
app::ClickResponse settings_button(std::string_view tooltip, bool active, float size);
// The red slashed microphone while `muted`, whatever the pointer does.
app::ClickResponse mute_button(std::string_view tooltip, bool active, float size, const bool& muted);
app::ClickResponse deafen_button(std::string_view tooltip, bool active, float size, const bool& deafened);
// The glyph stays light in every state.
app::ClickResponse disconnect_button(std::string_view tooltip, bool active, float size);

// The ten buttons' looks, for painting one without its behaviour (the
// gallery shows each in every state).
enum class IconButton : std::uint8_t {
  Close, Members, Chat, Invite, AddChannel, Remove, Settings, Mute, Deafen, Disconnect
};
inline constexpr IconButton kAllIconButtons[] = {IconButton::Close,  IconButton::Members,    IconButton::Chat,
                                                 IconButton::Invite, IconButton::AddChannel, IconButton::Remove,
                                                 IconButton::Settings, IconButton::Mute,    IconButton::Deafen,
                                                 IconButton::Disconnect};
// `flag`: muted or deafened for those two.
void paint_icon_button(ImDrawList* list, ImVec2 min, float size, IconButton kind, bool active, bool hovered,
                       bool flag);

// The glyph colour of a button that colours by state (0xRRGGBB).
unsigned glyph_colour(bool active, bool hovered);

}  // namespace tovra::icons
