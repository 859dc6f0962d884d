#pragma once
// The client's one look: a warm dark theme, its text styles and spacing in
// the toolkit's style, and the input tolerances of clicks. Set once while the
// window is created; nothing changes it later.
#include <imgui.h>

#include <cstdint>

namespace tovra::app {

// 0xRRGGBB (opaque) to the toolkit's packed colour, with an optional alpha.
constexpr ImU32 rgb(std::uint32_t rrggbb, std::uint8_t alpha = 255) {
  return (static_cast<ImU32>(alpha) << 24) | ((rrggbb & 0xFF) << 16) | (rrggbb & 0xFF00) | ((rrggbb >> 16) & 0xFF);
}
ImVec4 rgb_vec(std::uint32_t rrggbb, float alpha = 1.0f);

// Colours every view shares.
namespace colour {
inline constexpr std::uint32_t kText = 0xeee6df;
inline constexpr std::uint32_t kSecondaryText = 0xa8998c;
inline constexpr std::uint32_t kMutedText = 0x7d7067;
inline constexpr std::uint32_t kHoverFill = 0x2f2823;
inline constexpr std::uint32_t kLine = 0x3b322c;
inline constexpr std::uint32_t kAccent = 0xffb347;
inline constexpr std::uint32_t kCallToAction = 0xff7a3d;
inline constexpr std::uint32_t kRed = 0xe5484d;
inline constexpr std::uint32_t kServerRail = 0x15110f;
inline constexpr std::uint32_t kSidePanel = 0x1e1916;
inline constexpr std::uint32_t kConversation = 0x26201c;
inline constexpr std::uint32_t kCallStage = 0x100d0b;
inline constexpr std::uint32_t kHeaderLine = 0x14100e;  // under a conversation's header
}  // namespace colour

// Interaction states of the own buttons and frames: their fill, border
// (width 0: none), foreground stroke, corner radius and how far the painted
// frame grows outwards.
enum class WidgetState : std::uint8_t { NonInteractive, Inactive, Hovered, Active, Open };
struct WidgetVisuals {
  std::uint32_t fill;
  float border_width;
  std::uint32_t border;
  float fg_width;
  std::uint32_t fg;
  float rounding;
  float expansion;
};
const WidgetVisuals& widget_visuals(WidgetState state);

// Click tolerances of every own widget: a press and release is a click while
// the pointer moved at most this far and the button was held at most this long.
inline constexpr float kClickMaxDistance = 10.0f;
inline constexpr double kClickMaxSeconds = 5.0;
inline constexpr float kDoubleClickSeconds = 0.35f;

// Overwrites the text sizes, spacing, colours and roundings of `style`,
// starting from the toolkit's dark colours. `scale` is pixels per point.
void theme(ImGuiStyle& style, float scale = 1.0f);

// Applies `theme` to the current context's style (the toolkit has one style;
// the look is the same whatever the desktop prefers).
void apply_theme(float scale = 1.0f);

// The window-creation step's first act: input tolerances, fonts (Fonts),
// then the theme. GUI thread, once, before the first frame.
void install_fonts(float scale = 1.0f);

// The interaction of one own widget, allocated as an item of the current
// window: hovered, pressed this frame, and clicked (released over it within
// the click tolerances) with the primary or secondary button.
struct ClickResponse {
  bool hovered = false;
  bool held = false;
  bool clicked = false;
  bool secondary_clicked = false;
};
ClickResponse click_sense(ImGuiID id, const ImVec2& min, const ImVec2& max);

}  // namespace tovra::app
