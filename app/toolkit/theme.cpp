/*
 * Gives ImGui the toolkit's look and decides what counts as a click. install_fonts sets the mouse
 * limits, installs the fonts and applies the theme, all at one scale; click_sense later takes that
 * scale from fonts(), so the install has to come before the first widget. Colours are written as
 * 0xRRGGBB and turned into ImGui's floats on the way into the style. Apart from the colour helpers
 * and theme, the functions work on the current ImGui context.
 */
#include "app/toolkit/theme.h"

#include <imgui_internal.h>

#include "app/toolkit/fonts.h"

namespace tovra::app {

// Each byte is divided by 255: 0xff7a3d gives about (1.0, 0.478, 0.239). Bits above the low 24 are
// ignored, so opacity comes from `alpha` alone.
ImVec4 rgb_vec(std::uint32_t c, float alpha) {
  return ImVec4(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, alpha);
}

// The state's number is the row index, so the rows must keep the order of WidgetState and a new
// state needs its own row. The table is static, so the returned reference stays valid.
const WidgetVisuals& widget_visuals(WidgetState state) {
  static const WidgetVisuals table[] = {
      {0x1e1916, 1.0f, 0x3b322c, 1.0f, 0xe6ddd5, 2, 0},  // not interactive
      {0x2f2823, 0.0f, 0x000000, 1.0f, 0xeee6df, 6, 0},  // inactive
      {0x3a312b, 1.0f, 0x55483f, 1.5f, 0xeee6df, 6, 1},  // hovered
      {0x4a3a30, 1.0f, 0xffffff, 1.5f, 0xffb347, 6, 1},  // active
      {0x3a312b, 1.0f, 0x3c3c3c, 1.0f, 0xd2d2d2, 2, 0},  // open
  };
  return table[static_cast<int>(state)];
}

void theme(ImGuiStyle& style, float scale) {
  // Starting from a default style keeps repeated calls from piling up: at scale 2 a spacing of 8
  // becomes 16 each time, not 32 on the second call.
  style = ImGuiStyle();
  // Fills in the colours not set below, so it has to come before them.
  ImGui::StyleColorsDark(&style);

  style.ItemSpacing = ImVec2(8, 6);
  style.ItemInnerSpacing = ImVec2(8, 6);
  style.FramePadding = ImVec2(12, 6);
  style.WindowPadding = ImVec2(6, 6);
  style.IndentSpacing = 18;
  style.ScrollbarSize = 8;
  style.GrabMinSize = 10;
  style.WindowRounding = 10;
  style.ChildRounding = 6;
  style.PopupRounding = 6;
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.ScrollbarRounding = 4;
  style.TabRounding = 6;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;  // per-state borders come from the own helpers
  style.WindowMenuButtonPosition = ImGuiDir_None;

  ImVec4* c = style.Colors;
  const ImVec4 text = rgb_vec(colour::kText);
  c[ImGuiCol_Text] = text;
  c[ImGuiCol_TextDisabled] = rgb_vec(colour::kText, 0.6f);
  c[ImGuiCol_WindowBg] = rgb_vec(0x1e1916);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgb_vec(0x1e1916);
  c[ImGuiCol_Border] = rgb_vec(colour::kLine);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  // The same fill in all three states, so a frame doesn't change colour under the pointer.
  c[ImGuiCol_FrameBg] = rgb_vec(0x1a1512);
  c[ImGuiCol_FrameBgHovered] = rgb_vec(0x1a1512);
  c[ImGuiCol_FrameBgActive] = rgb_vec(0x1a1512);
  c[ImGuiCol_TitleBg] = rgb_vec(0x1e1916);
  c[ImGuiCol_TitleBgActive] = rgb_vec(0x1e1916);
  c[ImGuiCol_TitleBgCollapsed] = rgb_vec(0x1e1916);
  c[ImGuiCol_MenuBarBg] = rgb_vec(0x26201c);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);  // bars float over the content
  c[ImGuiCol_ScrollbarGrab] = rgb_vec(0x3a312b);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb_vec(0x55483f);
  c[ImGuiCol_ScrollbarGrabActive] = rgb_vec(0x4a3a30);
  c[ImGuiCol_CheckMark] = rgb_vec(colour::kAccent);
  c[ImGuiCol_SliderGrab] = rgb_vec(0x55483f);
  c[ImGuiCol_SliderGrabActive] = rgb_vec(colour::kAccent);
  // Taken from the shared table, so ImGui's own buttons match the widgets that read
  // widget_visuals.
  c[ImGuiCol_Button] = rgb_vec(widget_visuals(WidgetState::Inactive).fill);
  c[ImGuiCol_ButtonHovered] = rgb_vec(widget_visuals(WidgetState::Hovered).fill);
  c[ImGuiCol_ButtonActive] = rgb_vec(widget_visuals(WidgetState::Active).fill);
  c[ImGuiCol_Header] = rgb_vec(0x3a312b);
  c[ImGuiCol_HeaderHovered] = rgb_vec(colour::kHoverFill);
  c[ImGuiCol_HeaderActive] = rgb_vec(0x4a3a30);
  c[ImGuiCol_Separator] = rgb_vec(colour::kLine);
  c[ImGuiCol_SeparatorHovered] = rgb_vec(0x55483f);
  c[ImGuiCol_SeparatorActive] = rgb_vec(colour::kAccent);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TextSelectedBg] = rgb_vec(0x8a401c);
  c[ImGuiCol_NavHighlight] = rgb_vec(colour::kAccent);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.5f);
  c[ImGuiCol_PlotHistogram] = rgb_vec(colour::kAccent);
  c[ImGuiCol_DragDropTarget] = rgb_vec(colour::kAccent);

  // Has to come last, as it multiplies the sizes set above. ImGui rounds the results down: 6 at
  // scale 1.25 is 7.5 and becomes 7.
  if (scale != 1.0f) style.ScaleAllSizes(scale);
}

void apply_theme(float scale) { theme(ImGui::GetStyle(), scale); }

void install_fonts(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  // The same distance click_sense allows, so a press that has gone far enough to be a drag is no
  // longer a click.
  io.MouseDragThreshold = kClickMaxDistance * scale;
  // The stage's waiting single click lasts as long as the double-click window.
  io.MouseDoubleClickTime = kDoubleClickSeconds;
  fonts().install(scale);
  apply_theme(scale);
}

// `min` and `max` are screen coordinates, and `id` must be unique in the window, since ImGui
// tracks the pressed item by it. Call it once per frame for each widget, between Begin and End.
ClickResponse click_sense(ImGuiID id, const ImVec2& min, const ImVec2& max) {
  ClickResponse r;
  const ImRect bb(min, max);
  ImGui::ItemSize(bb);
  // A clipped item gets no input this frame and the response goes back untouched; the space was
  // already taken by ItemSize, so the layout doesn't shift.
  if (!ImGui::ItemAdd(bb, id)) return r;
  ImGuiIO& io = ImGui::GetIO();
  bool hovered = false, held = false;
  // With PressedOnClickRelease this is true in the one frame where a press that began on the
  // widget ends over it.
  const bool released = ImGui::ButtonBehavior(
      bb, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                                   ImGuiButtonFlags_PressedOnClickRelease);
  r.hovered = hovered;
  r.held = held;
  if (released) {
    // The toolkit counts any release over the widget; ours also bounds how far
    // the pointer moved and how long the button was held.
    const int button = io.MouseReleased[1] ? 1 : 0;
    const float limit = kClickMaxDistance * fonts().scale();
    // Squares are compared because ImGui stores the squared distance: with a limit of 10, a move
    // of 9.5 gives 90.25 against 100. It is the farthest point of the press, so moving back
    // doesn't help.
    const bool still = io.MouseDragMaxDistanceSqr[button] <= limit * limit;
    // In the release frame the current duration is already reset; the hold time is in the previous
    // one.
    const bool quick = io.MouseDownDurationPrev[button] <= kClickMaxSeconds;
    const bool keyboard = !io.MouseReleased[0] && !io.MouseReleased[1];  // keyboard or gamepad activation
    // Without a mouse release the distance and time are left over from an earlier press, so the
    // limits are skipped and the activation counts as a primary click.
    if (keyboard || (still && quick)) (button == 1 ? r.secondary_clicked : r.clicked) = true;
  }
  return r;
}

}  // namespace tovra::app
