/*
 * Finds the call's server and channel in the shared state on each frame and hands them to the row
 * functions of frame_views. A server or channel that has gone is no error: the name becomes empty
 * and the panel's server pointer null.
 */
#include "app/call/call_strips.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "app/ui/frame_context.h"
#include "app/toolkit/fonts.h"
#include "app/ui/frame_views.h"
#include "app/toolkit/imgui_scope.h"

namespace tovra::app {
namespace {

// A row as wide as the column and at least as tall as a widget.
template <class F>
void row(const char* id, F&& contents) {
  const float height = 30 * fonts().scale();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  {
    IdScope scope(id);
    GroupScope group;
    contents();
  }
  // The group must have closed by now, since ending it makes its whole rectangle the last item.
  // Reading inside the block would measure just the last widget.
  const float used = ImGui::GetItemRectMax().y - start.y;
  // Fills up a short row: contents 22 high at scale 1 get a spacer of 8. Taller contents are left
  // as they are.
  if (used < height) ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, height - used));
}

}  // namespace

std::string call_channel_name(const std::vector<state::ServerState>& servers, const std::string& server,
                              std::int64_t channel) {
  const auto s = std::find_if(servers.begin(), servers.end(), [&](const auto& x) { return x.key == server; });
  if (s == servers.end()) return {};
  const auto c = std::find_if(s->channels.begin(), s->channels.end(), [&](const auto& x) { return x.id == channel; });
  return c == s->channels.end() ? std::string() : c->name;
}

void voice_panel(NavState& nav, CallViewState& call_view, DialogState& dialogs,
                 const std::vector<state::ServerState>& servers, const state::VoiceView& call,
                 std::vector<UiAction>& actions) {
  const std::string name = call_channel_name(servers, call.server, call.channel_id);
  const auto s = std::find_if(servers.begin(), servers.end(), [&](const auto& x) { return x.key == call.server; });
  // Points into `servers`, so it holds only while that vector is unchanged. The status row must
  // accept null.
  const state::ServerState* server = s == servers.end() ? nullptr : &*s;
  row("voice-status", [&] { voice_status_row(nav, call_view, server, call, name, actions); });
  ImGui::Dummy(ImVec2(0, 4 * fonts().scale()));
  row("voice-controls", [&] { call_controls_row(dialogs, call, actions); });
}

void voice_strip(const FrameContext& ctx, const state::SharedState& s) {
  if (!s.voice_target) return;
  const std::string name = call_channel_name(s.servers, s.voice_target->first, s.voice_target->second);
  const auto& [server, channel] = *s.voice_target;
  // False while joining, and also while a call in a different channel or on another server is
  // still running.
  const bool in_call = s.voice && s.voice->server == server && s.voice->channel_id == channel;
  row("voice-strip", [&] { voice_strip_row(name, in_call); });
  ctx.repaint_within(std::chrono::milliseconds(500));
}

}  // namespace tovra::app
