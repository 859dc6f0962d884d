/*
 * Implements square glyph buttons on one shared path: each public button function passes its kind
 * to icon_button, which senses the pointer over a square at the layout cursor, paints the button
 * for that state and shows the tooltip on hover. Painting is kept apart from input in
 * paint_icon_button, so a look can be drawn for given states without a live button. Nothing is
 * stored here between frames; active, muted and deafened states come from the caller on each call.
 */
#include "app/toolkit/icon_buttons.h"

#include <optional>
#include <string>

#include "app/toolkit/draw.h"
#include "app/toolkit/icons.h"

namespace tovra::icons {
namespace {

using app::rgb;

// The glyph colour the button fixes, if any.
std::optional<unsigned> fixed_colour(IconButton kind, bool flag) {
  // An empty result leaves the colour to the active and hovered state. Mute and Deafen fix theirs
  // only while their flag is set.
  switch (kind) {
    case IconButton::Remove: return kSlashRed;
    case IconButton::Disconnect: return app::colour::kText;
    case IconButton::Mute:
    case IconButton::Deafen:
      if (flag) return kSlashRed;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// `a` and `b` are opposite corners of the glyph's box. `c` has no effect on Remove, whose painter
// takes no colour, and `flag` matters only to Mute and Deafen.
void paint_glyph(ImDrawList* l, ImVec2 a, ImVec2 b, IconButton kind, ImU32 c, bool flag) {
  switch (kind) {
    case IconButton::Close: cross(l, a, b, c); break;
    case IconButton::Members: people(l, a, b, c); break;
    case IconButton::Chat: chat_bubble(l, a, b, c); break;
    case IconButton::Invite: plus(l, a, b, c, 2.0f); break;
    case IconButton::AddChannel: plus(l, a, b, c, 1.8f); break;
    case IconButton::Remove: waste_bin(l, a, b); break;
    case IconButton::Settings: gear(l, a, b, c); break;
    case IconButton::Mute: microphone(l, a, b, c, flag); break;
    case IconButton::Deafen: headphones(l, a, b, c, flag); break;
    case IconButton::Disconnect: hang_up(l, a, b, c); break;
  }
}

app::ClickResponse icon_button(std::string_view tooltip, bool active, float size, IconButton kind, bool flag) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size, min.y + size);
  // The tooltip text doubles as the button's ID. Two buttons with the same text in one ID scope
  // would share an ID, and a button whose text changes becomes a different item to ImGui.
  const ImGuiID id = ImGui::GetID(tooltip.data(), tooltip.data() + tooltip.size());
  // Sensing comes before painting, so the background and glyph show this frame's hover state.
  app::ClickResponse r = app::click_sense(id, min, max);
  paint_icon_button(ImGui::GetWindowDrawList(), min, size, kind, active, r.hovered, flag);
  if (r.hovered) app::tooltip(tooltip);
  return r;
}

}  // namespace

unsigned glyph_colour(bool active, bool hovered) {
  // Active wins over hovered, matching the order of the background fills in paint_icon_button.
  if (active) return app::colour::kAccent;
  return hovered ? app::colour::kText : app::colour::kSecondaryText;
}

void paint_icon_button(ImDrawList* l, ImVec2 min, float size, IconButton kind, bool active, bool hovered, bool flag) {
  const ImVec2 max(min.x + size, min.y + size);
  if (active)
    l->AddRectFilled(min, max, rgb(kButtonActiveFill), 6);
  else if (hovered)
    l->AddRectFilled(min, max, rgb(kButtonHoverFill), 6);
  // A fixed colour beats the state: an active Mute button is red while muted and takes the accent
  // colour otherwise.
  const unsigned colour = fixed_colour(kind, flag).value_or(glyph_colour(active, hovered));
  // A 30 pixel button has an inset of 6 and leaves an 18 pixel square for the glyph.
  const float inset = 0.2f * size;
  paint_glyph(l, ImVec2(min.x + inset, min.y + inset), ImVec2(max.x - inset, max.y - inset), kind, rgb(colour), flag);
}

app::ClickResponse close_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Close, false);
}
app::ClickResponse members_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Members, false);
}
app::ClickResponse chat_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Chat, false);
}
app::ClickResponse invite_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Invite, false);
}
app::ClickResponse add_channel_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::AddChannel, false);
}
app::ClickResponse remove_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Remove, false);
}
app::ClickResponse settings_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Settings, false);
}
// `muted` is read during the call and not kept, so if the caller toggles it in response to the
// click, the glyph changes at the next call.
app::ClickResponse mute_button(std::string_view tooltip, bool active, float size, const bool& muted) {
  return icon_button(tooltip, active, size, IconButton::Mute, muted);
}
app::ClickResponse deafen_button(std::string_view tooltip, bool active, float size, const bool& deafened) {
  return icon_button(tooltip, active, size, IconButton::Deafen, deafened);
}
app::ClickResponse disconnect_button(std::string_view tooltip, bool active, float size) {
  return icon_button(tooltip, active, size, IconButton::Disconnect, false);
}

}  // namespace tovra::icons
