/*
 * Paints the bottom of the side column from the shared state and turns clicks into queued actions
 * or changes of the view and dialog state. The functions lay out their rows by hand: they read the
 * layout cursor, place texts and buttons at computed positions, then put the cursor below the row
 * for whatever follows. Connected and reconnecting calls share one status row and differ in
 * colour, texts and what a click on the second line does. Shared state is read and not written
 * here, so a toggle shows its new look once a later frame reads the changed state.
 */
#include "app/side/user_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/call/call_bar.h"
#include "app/call/call_header.h"
#include "app/call/call_strips.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/ui/frame_views.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/modal_dialog.h"
#include "app/ui/picture_lookups.h"
#include "app/dialogs/settings_window.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kGreen = 0x6cc070;
constexpr std::uint32_t kPanelFill = 0x1a1512;

// Three rising bars in an 18-point cell.
void signal_glyph(ImDrawList* l, ImVec2 min, float k, std::uint32_t c) {
  // Positions are fractions of the cell and the bars stand on its bottom edge. At scale 1 the last
  // bar runs from 12.96 to 16.2 across and is 14.4 high.
  const float s = 18 * k;
  const float lefts[] = {0.12f, 0.42f, 0.72f}, heights[] = {0.3f, 0.55f, 0.8f};
  for (int i = 0; i < 3; ++i)
    l->AddRectFilled(ImVec2(min.x + lefts[i] * s, min.y + s - heights[i] * s),
                     ImVec2(min.x + (lefts[i] + 0.18f) * s, min.y + s), rgb(c), 1 * k);
}

// The hang-up button at the right end of a status row.
void disconnect_at_right(float right, float top, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  // Moves the layout cursor without restoring it; status_row sets it again afterwards.
  ImGui::SetCursorScreenPos(ImVec2(right - 32 * k, top));
  if (icons::disconnect_button("Disconnect", false, 32).clicked) actions.push_back(action::LeaveVoice{});
}

// A status row: the signal glyph, a bold title over a second line, the
// hang-up button; the second line's response.
ClickResponse status_row(std::uint32_t c, std::string_view title, std::string_view second, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  ImDrawList* l = ImGui::GetWindowDrawList();
  // 7 points down centres the 18-point glyph in the 32-point height of the button: (32 - 18) / 2.
  signal_glyph(l, ImVec2(at.x, at.y + 7 * k), k, c);
  const float x = at.x + 18 * k + 8 * k;
  const TextStyle bold{13.5f, Family::Bold}, small{12, Family::Proportional};
  const ImVec2 ts = draw_text(l, ImVec2(x, at.y), bold, c, title);
  // The second line is shortened to end 4 points before the hang-up button. In a column too narrow
  // for that the width is held at 0 instead of going negative.
  const std::string line = stage::fit_one_line(small, second, std::max(0.0f, right - 32 * k - 4 * k - x));
  const ImVec2 p(x, at.y + ts.y);
  const ImVec2 ls = measure_text(small, line);
  draw_text(l, p, small, colour::kSecondaryText, line);
  ImGui::SetCursorScreenPos(p);
  // The area covers just the text, not the whole row, and keeps a width of at least one pixel when
  // the line is empty. The id is fixed, so two status rows in one window need different id scopes.
  const ClickResponse r = click_sense(ImGui::GetID("status-line"), p, ImVec2(p.x + std::max(ls.x, 1.0f), p.y + ls.y));
  disconnect_at_right(right, at.y, actions);
  // The row is as high as the taller of the button and the two text lines, so larger fonts don't
  // run into what follows.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(32 * k, ts.y + ls.y)));
  // ImGui expects an item after the cursor was moved by hand; the empty one lets the window's
  // content size include this row.
  ImGui::Dummy(ImVec2(0, 0));
  return r;
}

// A hand-painted button of the call panel's row; true when clicked.
bool row_button(const char* id, ImVec2 min, ImVec2 size, bool on, std::string_view tip,
                void (*glyph)(ImDrawList*, ImVec2, ImVec2, ImU32)) {
  const float k = fonts().scale();
  ImGui::SetCursorScreenPos(min);
  const ImVec2 max(min.x + size.x, min.y + size.y);
  const ClickResponse r = click_sense(ImGui::GetID(id), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  // Being on wins over hovering, so an active button keeps its fill under the pointer.
  fill_rect(l, min, max, on ? 0x3a2a20 : r.hovered ? 0x3a312b : 0x2f2823, 6 * k, std::string("panel-button:") + id);
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  // The glyph gets an 18-point box around the centre, whatever the button's width.
  glyph(l, ImVec2(c.x - 9 * k, c.y - 9 * k), ImVec2(c.x + 9 * k, c.y + 9 * k), rgb(on ? colour::kAccent : colour::kText));
  if (r.hovered) tooltip(tip);
  return r.clicked;
}

// row_button takes a plain function pointer with four parameters, so these adapters fix the extra
// argument or ignore the colour.
void camera_plain(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::camera(l, a, b, c, false); }
void screen_plain(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32 c) { icons::screen_share(l, a, b, c); }
void padlock_green(ImDrawList* l, ImVec2 a, ImVec2 b, ImU32) {
  // Always green: a filled body and a half-circle shackle.
  const float s = b.x - a.x;
  const ImU32 g = rgb(kGreen);
  const float cx = (a.x + b.x) / 2;
  l->AddRectFilled(ImVec2(a.x + 0.18f * s, a.y + 0.45f * s), ImVec2(b.x - 0.18f * s, b.y - 0.05f * s), g, 0.1f * s);
  const float r = s * 6.0f / 18.0f;
  // Screen y grows downwards, so the angles from pi to 2 pi trace the upper half of the circle,
  // resting on the top edge of the body.
  l->PathArcTo(ImVec2(cx, a.y + 0.45f * s), r, 3.14159265f, 2 * 3.14159265f, 16);
  // Flags of 0 leave the path open; a closed one would add a line across the shackle's feet.
  l->PathStroke(g, 0, 0.1f * s);
}

}  // namespace

std::string padlock_tooltip(const state::VoiceView& call) {
  if (call.safety_code.empty()) return "Exchanging encryption keys…";
  return fmt::format("End-to-end encrypted.\nCall code: {}\nIf everyone sees the same code, nobody is listening in.",
                     call.safety_code);
}

void user_panel(const FrameContext& ctx, CallViewState& call_view, DialogState& dialog_state, Drafts& drafts,
                const state::SharedState& s, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  const SelfVoice me = stage::own_voice(ctx, call_view);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  ImDrawList* l = ImGui::GetWindowDrawList();
  // Without a call there is no session to look up, so the check for s.voice has to come first.
  const bool speaking = s.voice && s.voice->speaking.count(s.voice->session) > 0;
  const auto avatar = own_avatar_texture(ctx);
  const ImVec2 c(at.x + 17 * k, at.y + 17 * k);
  paint_avatar(l, s.own_id, s.display_name, speaking, c, 16 * k, kPanelFill,
               avatar ? std::optional<ImTextureID>(avatar->id) : std::nullopt);
  // The centre lies 28 points in from the top left, so the outer circle of radius 6 touches the
  // right and bottom edges of the 34-point avatar box. That circle has the panel's colour and cuts
  // a 2-point gap around the green dot.
  const ImVec2 dot(at.x + 34 * k - 3 * k - 3 * k, at.y + 34 * k - 3 * k - 3 * k);
  l->AddCircleFilled(dot, 6 * k, rgb(kPanelFill));
  l->AddCircleFilled(dot, 4 * k, rgb(kGreen));
  // The name block.
  const float x = at.x + 34 * k + 8 * k;
  // Three buttons of 32 points with two gaps of 2 make 100, which is why bx advances by 34. In a
  // panel 240 points wide the name starts at 42 and gets 240 - 100 - 4 - 42 = 94 points.
  const float buttons = 3 * 32 * k + 2 * 2 * k;
  const TextStyle bold{13.5f, Family::Bold};
  const std::string name = stage::fit_one_line(bold, s.display_name, std::max(0.0f, right - buttons - 4 * k - x));
  const ImVec2 ns = draw_text(l, ImVec2(x, at.y + 9 * k), bold, colour::kText, name);
  draw_text(l, ImVec2(x, at.y + 9 * k + ns.y), kSmallText, colour::kSecondaryText, s.voice ? "In voice" : "Online");
  // Microphone, headphones, gear, left to right.
  float bx = right - buttons;
  ImGui::SetCursorScreenPos(ImVec2(bx, at.y + 1 * k));
  const bool muted = me.muted, deafened = me.deafened;
  // The label names what a click will do, and the action carries the wanted state rather than a
  // bare flip. The deafen button works the same way.
  if (icons::mute_button(muted ? "Unmute" : "Mute", false, 32, muted).clicked)
    actions.push_back(action::ToggleMute{!muted});
  bx += 34 * k;
  ImGui::SetCursorScreenPos(ImVec2(bx, at.y + 1 * k));
  if (icons::deafen_button(deafened ? "Undeafen" : "Deafen", false, 32, deafened).clicked)
    actions.push_back(action::ToggleDeafen{!deafened});
  bx += 34 * k;
  ImGui::SetCursorScreenPos(ImVec2(bx, at.y + 1 * k));
  if (icons::settings_button("User settings", false, 32).clicked) {
    dialog_state.open_dialog(modal::Settings{static_cast<std::uint32_t>(dialogs::SettingsPage::VoiceVideo)});
    // Both drafts are refilled from the shared state on opening, so edits abandoned earlier don't
    // reappear. The device rescan is queued at the same time because the dialog opens on the voice
    // and video page.
    dialog_state.settings_draft = s.settings;
    drafts.display_name = s.display_name;
    actions.push_back(action::RescanDevices{});
  }
  // 34 points is the height of the avatar box, the tallest part of the row.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 34 * k));
  ImGui::Dummy(ImVec2(0, 0));
}

void call_panel(NavState& nav, CallViewState& call_view, DialogState& dialogs, const state::SharedState& s,
                const state::VoiceView& call, std::vector<UiAction>& actions) {
  voice_panel(nav, call_view, dialogs, s.servers, call, actions);
}

void rejoin_panel(const state::SharedState& s, std::vector<UiAction>& actions) {
  // With no call waiting to be rejoined nothing is drawn and no space is taken.
  if (!s.rejoin) return;
  const std::string name = call_channel_name(s.servers, s.rejoin->server, s.rejoin->channel_id);
  // Keeps the fixed ids inside status_row apart from those of another status row in the same
  // window.
  IdScope id("rejoin");
  // The returned response is dropped, so clicking the channel name does nothing here; the hang-up
  // button still queues LeaveVoice.
  status_row(colour::kAccent, "Reconnecting…", name, actions);
}

void voice_status_row(NavState& nav, CallViewState& call_view, const state::ServerState* server,
                      const state::VoiceView& call, const std::string& channel_name, std::vector<UiAction>& actions) {
  // The server may be null; the row then shows 0 ms and the tooltip ends after the slash.
  const std::uint32_t ping = server ? server->rtt_ms : 0;
  const ClickResponse line =
      status_row(kGreen, "Voice Connected", fmt::format("{} · {} ms", channel_name, ping), actions);
  if (line.hovered) tooltip(fmt::format("{} / {}", channel_name, server ? server->name : std::string()));
  // Brings the call into view: its server is selected, the home view is left and the stage opened.
  if (line.clicked) {
    nav.select_server(call.server);
    nav.home_view = false;
    call_view.stage_open = true;
  }
}

void voice_strip_row(const std::string& channel_name, bool in_call) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + ImGui::GetContentRegionAvail().x;
  ImDrawList* l = ImGui::GetWindowDrawList();
  const float row = 30 * k;
  const std::uint32_t c = in_call ? kGreen : colour::kAccent;
  const ImVec2 g0(at.x + 8 * k, at.y + (row - 18 * k) / 2);
  signal_glyph(l, g0, k, c);
  // The bars go straight to the draw list, so their cell is noted by hand while recording is
  // enabled.
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, "voice-strip:glyph", g0, ImVec2(g0.x + 18 * k, g0.y + 18 * k), 0, c, {}});
  // The state on the right, the channel's name in what is left.
  const TextStyle bold{13.5f, Family::Bold};
  const std::string_view state = in_call ? "Connected" : "Joining…";
  const ImVec2 ss = measure_text(kSmallText, state);
  // The state text is measured first because the name gets what is left. In a row of 200 points
  // with a state 50 wide, the state starts at 142, the name at 34, and the name may take 142 - 8 -
  // 34 = 100.
  const float state_x = right - 8 * k - ss.x;
  draw_text(l, ImVec2(state_x, at.y + (row - ss.y) / 2), kSmallText, c, state);
  const float x = g0.x + 18 * k + 8 * k;
  const std::string name = stage::fit_one_line(bold, channel_name, std::max(0.0f, state_x - 8 * k - x));
  const ImVec2 ns = measure_text(bold, name);
  if (!name.empty()) draw_text(l, ImVec2(x, at.y + (row - ns.y) / 2), bold, colour::kText, name);
  // Drawing on the list takes no layout space, so this item claims the whole row.
  ImGui::Dummy(ImVec2(right - at.x, row));
}

void call_controls_row(DialogState& dialogs, const state::VoiceView& call, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Three equal buttons with two gaps of 8 points: 256 points give a width of 80 and left edges at
  // 0, 88 and 176.
  const float w = (ImGui::GetContentRegionAvail().x - 16 * k) / 3;
  const ImVec2 size(w, 30 * k);
  if (row_button("camera", at, size, call.camera_on, call.camera_on ? "Turn off camera" : "Turn on camera",
                 camera_plain))
    actions.push_back(action::ToggleCamera{!call.camera_on});
  if (row_button("screen", ImVec2(at.x + w + 8 * k, at.y), size, call.screen_on,
                 call.screen_on ? "Stop sharing" : "Share your screen", screen_plain)) {
    // Stopping takes effect through one action, while starting first queues a rescan and opens the
    // share dialog with nothing chosen yet.
    if (call.screen_on) {
      actions.push_back(action::StopVideo{});
    } else {
      actions.push_back(action::RescanDevices{});
      dialogs.dialog = modal::ShareScreen{std::nullopt};
    }
  }
  // Passed as not on, since the padlock is a copy button without a state of its own; its glyph
  // ignores the colour it is given.
  if (row_button("padlock", ImVec2(at.x + 2 * (w + 8 * k), at.y), size, false, padlock_tooltip(call), padlock_green))
    actions.push_back(action::CopyText{call.safety_code});
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + size.y));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace tovra::app
