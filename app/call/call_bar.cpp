/*
 * Draws the call screen of a voice channel: a header strip on top, the stage in the middle and a
 * bar with statistics and buttons at the bottom. It is rebuilt each frame from the shared state.
 * Clicks on the bar's buttons don't change the call here but are appended to the actions list. The
 * layout is written in unscaled units and multiplied by the font scale k.
 */
#include "app/call/call_bar.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/toolkit/call_controls.h"
#include "app/call/call_header.h"
#include "app/call/conversation_header.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/stage_rules.h"
#include "app/call/stage_view.h"
#include "app/toolkit/theme.h"

namespace tovra::stage {
namespace {

using namespace app;

void screen_glyph(bool, ImDrawList* l, ImVec2 min, ImVec2 max) { icons::screen_share(l, min, max, rgb(colour::kText)); }
void leave_glyph(bool, ImDrawList* l, ImVec2 min, ImVec2 max) { icons::hang_up(l, min, max, IM_COL32_WHITE); }

// The statistics block left of the controls.
void stats_block(const state::VoiceView& call, std::uint32_t rtt_ms, TileRect bar, float k) {
  const StatsText stats = stats_text(call, rtt_ms);
  const float centre_x = (bar.min.x + bar.max.x) / 2, centre_y = (bar.min.y + bar.max.y) / 2;
  // stats_cut_width works in unscaled units, so positions are divided by k on the way in and the
  // result is multiplied on the way out.
  const float width = stats_cut_width(bar.min.x / k, centre_x / k) * k;
  const TextStyle style{11, Family::Proportional};
  const std::uint32_t c = stats.problem ? colour::kRed : colour::kMutedText;
  ImDrawList* l = ImGui::GetWindowDrawList();
  const float x = bar.min.x + 16 * k;
  // Centre of the first line. With steps of 14, three lines sit at -14, 0 and +14 around the
  // middle of the bar.
  float y = centre_y - 14 * k;
  bool cut = false;
  for (const std::string& line : stats.lines) {
    const std::string shown = fit_one_line(style, line, width);
    cut = cut || shown != line;
    const ImVec2 ts = measure_text(style, shown);
    draw_text(l, ImVec2(x, y - ts.y / 2), style, c, shown);
    y += 14 * k;
  }
  if (!cut) return;
  // The tooltip repeats all lines in full, and only when at least one was shortened.
  std::string all;
  for (const std::string& line : stats.lines) all += (all.empty() ? "" : "\n") + line;
  const ImVec2 a0(x, centre_y - 14 * k - 8 * k);
  // InvisibleButton is placed at the cursor. It exists only to notice the pointer over text that
  // was drawn directly.
  ImGui::SetCursorScreenPos(a0);
  ImGui::InvisibleButton("call-stats", ImVec2(width, (14 * float(stats.lines.size()) + 16) * k));
  if (ImGui::IsItemHovered()) tooltip(all);
}

}  // namespace

SelfVoice own_voice(const FrameContext& ctx, CallViewState& call_view) {
  StageState& st = call_view.stage;
  // The engine is asked once per frame, so each caller within a frame sees the same mute and
  // deafen state.
  if (st.self_voice_frame != ctx.frame) {
    st.self_voice = ctx.engine.self_voice();
    st.self_voice_frame = ctx.frame;
  }
  return st.self_voice;
}

void header_strip(NavState& nav, CallViewState& call_view, const state::ServerState& server,
                  const state::VoiceView& call, TileRect strip, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  StageState& st = call_view.stage;
  bool chat = nav.chat_beside_stage;
  // The header works on the locals chat and mode, and both are written back after the layout.
  // Without that, a click in the header would be lost.
  std::uint8_t mode = st.grid_view ? kGridView : kSpeakerView;
  const CallRecord record = call_record(call);
  // The call's channel may not be in the server's list. The name and topic are then empty and the
  // header is still drawn.
  const auto channel = std::find_if(server.channels.begin(), server.channels.end(),
                                    [&](const Channel& c) { return c.id == call.channel_id; });
  const std::string name = channel == server.channels.end() ? std::string() : channel->name;
  const std::string topic = channel == server.channels.end() ? std::string() : channel->topic;
  const float row_h = 32 * k;
  ImGui::SetCursorScreenPos(ImVec2(strip.min.x + 16 * k, (strip.min.y + strip.max.y - row_h) / 2));
  {
    ClipRectScope clip(strip.min, strip.max, true);
    CallHeader h{chat, st.header_value, mode, server, record, false, actions, [&] {
                   // Runs during the layout, when the cursor already stands behind what the header
                   // has placed, so this is the width left over. In a narrow window it could be
                   // negative, hence the lower limit of 0.
                   const float left = strip.max.x - 16 * k - ImGui::GetCursorScreenPos().x;
                   call_header_tail(name, topic, std::max(0.0f, left), row_h);
                 }};
    call_header_layout(h);
  }
  nav.chat_beside_stage = chat;
  st.grid_view = mode == kGridView;
}

void call_controls(const FrameContext& ctx, CallViewState& call_view, DialogState& dialog_state,
                   const state::SharedState& s, TileRect bar, std::vector<UiAction>& actions) {
  if (!s.voice) return;
  const state::VoiceView& call = *s.voice;
  const float k = fonts().scale();
  const SelfVoice me = own_voice(ctx, call_view);
  const state::ServerState* server = s.find_server(call.server);
  // If the call's server isn't found, the round trip time is passed as 0 and the controls still
  // work.
  stats_block(call, server ? server->rtt_ms : 0, bar, k);

  const float cx = (bar.min.x + bar.max.x) / 2;
  // Half the width of the whole row: four buttons of 54 with a gap of 14 after each, plus the
  // Leave pill of 72, make 4 * 68 + 72 = 344. Adding or resizing a button means changing 172 too.
  ButtonRow row{cx - 172 * k, (bar.min.y + bar.max.y) / 2 - 4 * k, 54 * k, 14 * k};
  // The action carries the state wanted, not just a request to flip it.
  if (call_control_button(row, me.muted ? 0x4a1f1f : 0x2a231f, me.muted ? "Unmute" : "Mute", me.muted, mic_glyph))
    actions.push_back(action::ToggleMute{!me.muted});
  if (call_control_button(row, call.camera_on ? 0x3a2a20 : 0x2a231f,
                          call.camera_on ? "Turn off camera" : "Turn on camera", call.camera_on, camera_glyph))
    actions.push_back(action::ToggleCamera{!call.camera_on});

  // Screen share: its own fills under the pointer.
  {
    const ImVec2 min(row.x, row.centre_y - 27 * k), max(row.x + 54 * k, row.centre_y + 27 * k);
    // This button isn't drawn by call_control_button, so the row has to be moved on by hand or the
    // next button would land on top of it.
    row.x += 54 * k + row.gap;
    ImGui::SetCursorScreenPos(min);
    const char* tip = call.screen_on ? "Stop sharing" : "Share your screen";
    const ClickResponse r = click_sense(ImGui::GetID("screen-share"), min, max);
    const std::uint32_t fill = call.screen_on ? (r.hovered ? 0x493528 : 0x3a2a20) : (r.hovered ? 0x352c27 : 0x2a231f);
    ImDrawList* l = ImGui::GetWindowDrawList();
    fill_rect(l, min, max, fill, 27 * k, std::string("call-button:") + tip);
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    screen_glyph(false, l, ImVec2(c.x - 12 * k, c.y - 12 * k), ImVec2(c.x + 12 * k, c.y + 12 * k));
    if (r.hovered) tooltip(tip);
    // Stopping takes effect through an action right away. Starting only asks for a fresh device
    // scan and opens the dialog, where the choice is made.
    if (r.clicked) {
      if (call.screen_on) {
        actions.push_back(action::StopVideo{});
      } else {
        actions.push_back(action::RescanDevices{});
        dialog_state.dialog = modal::ShareScreen{};
      }
    }
  }
  if (call_control_button(row, me.deafened ? 0x4a1f1f : 0x2a231f, me.deafened ? "Undeafen" : "Deafen", me.deafened,
                          headphones_glyph))
    actions.push_back(action::ToggleDeafen{!me.deafened});

  // The Leave pill.
  const ImVec2 min(row.x, row.centre_y - 27 * k), max(row.x + 72 * k, row.centre_y + 27 * k);
  ImGui::SetCursorScreenPos(min);
  const ClickResponse r = click_sense(ImGui::GetID("leave-call"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  fill_rect(l, min, max, r.hovered ? 0xff5a60 : colour::kRed, 27 * k, "call-button:Leave call");
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  leave_glyph(false, l, ImVec2(c.x - 12 * k, c.y - 12 * k), ImVec2(c.x + 12 * k, c.y + 12 * k));
  if (r.hovered) tooltip("Leave call");
  if (r.clicked) actions.push_back(action::LeaveVoice{});
}

void voice_view(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                const state::ServerState& server, const state::SharedState& s, std::vector<UiAction>& actions) {
  if (!s.voice) return;
  const float k = fonts().scale();
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  ImDrawList* l = ImGui::GetWindowDrawList();
  const TileRect head{min, ImVec2(max.x, min.y + kHeaderStripHeight * k)};
  const TileRect bar{ImVec2(min.x, max.y - kControlsBarHeight * k), max};
  // Both backgrounds go into the draw list before the contents, because later entries are painted
  // over earlier ones.
  fill_rect(l, head.min, head.max, colour::kCallStage, 0, "header-strip");
  fill_rect(l, bar.min, bar.max, colour::kCallStage, 0, "controls-bar");
  const TileRect middle{ImVec2(min.x, head.max.y), ImVec2(max.x, bar.min.y)};
  stage_view(server, *s.voice, ctx, call_view, s, middle, actions);
  // Comes after stage_view, so a switch between grid and speaker view made here reaches the stage
  // on the next frame.
  header_strip(nav, call_view, server, *s.voice, head, actions);
  call_controls(ctx, call_view, dialog_state, s, bar, actions);
}

}  // namespace tovra::stage
