#include "app/side/server_column.h"

#include <imgui.h>

#include <algorithm>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/list_state.h"
#include "app/ui/nav_state.h"
#include "app/side/channel_menus.h"
#include "app/side/channel_sidebar.h"
#include "app/chat/composer.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/side/member_list.h"
#include "app/side/side_panels.h"
#include "app/toolkit/text_fit.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app {
namespace {

const RoleDef* first_hoisted(const state::ServerState& server, const Member& m) {
  for (const RoleDef& r : server.roles)
    if (r.hoist && std::find(m.roles.begin(), m.roles.end(), r.id) != m.roles.end()) return &r;
  return nullptr;
}

}  // namespace

bool in_role_group(const state::ServerState& server, const Member& member, const RoleDef& role) {
  const RoleDef* first = member.online ? first_hoisted(server, member) : nullptr;
  return first && first->id == role.id;
}

bool in_online_group(const state::ServerState& server, const Member& member) {
  return member.online && !first_hoisted(server, member);
}

std::uint32_t connection_box_fill(bool failed) { return failed ? 0x4a1f1f : 0x2f2823; }

void server_header_row(std::optional<ModalDialog>& dialog, const state::ServerState& server,
                       std::vector<UiAction>& actions) {
  chat::server_header(server, actions, dialog);
}

// The status text in at most three lines of the box's width, cut with "…"
// (the whole text shows when the pointer rests on it).
constexpr int kStatusLines = 3;
constexpr TextStyle kStatusStyle{12.5f, Family::Proportional};

void connection_box(const state::ServerState& server, const std::vector<std::string>& lines, bool cut,
                    const std::string& text, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 top = at;
  float width = 0;
  for (const std::string& line : lines) {
    const ImVec2 size = draw_text(ImGui::GetWindowDrawList(), at, kStatusStyle, colour::kText, line);
    at.y += size.y;
    width = std::max(width, size.x);
  }
  ImGui::Dummy(ImVec2(width, at.y - top.y));
  if (cut && ImGui::IsItemHovered()) tooltip(text);
  ImGui::Dummy(ImVec2(0, 2 * k));
  if (plain_button("Retry now").clicked) actions.push_back(action::Reconnect{server.key});
}

void server_column(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                   Drafts& drafts, ListState& lists, const state::ServerState& server, const state::SharedState& s,
                   std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  const ColumnRect c = column_rect();
  const float bottom = column_bottom_panels(ctx, nav, call_view, dialog_state, drafts, s, actions, c);
  float top = column_header("server-header", c, colour::kSidePanel,
                            [&] { server_header_row(dialog_state.dialog, server, actions); });
  if (const auto status = connection_status_text(server.status)) {
    // The status box: 8 points out, 8 in, corner radius 6; its height is
    // the text's and the button's.
    bool cut = false;
    const std::vector<std::string> lines =
        fit_lines(kStatusStyle, status->first, c.max.x - c.min.x - 32 * k, kStatusLines, &cut);
    const float text_h = measure_text(kStatusStyle, "Ag").y * static_cast<float>(lines.size());
    const float h = 16 * k + text_h + 2 * k + plain_button_size("Retry now").y + ImGui::GetStyle().ItemSpacing.y * 2;
    const ImVec2 min(c.min.x + 8 * k, top + 8 * k), max(c.max.x - 8 * k, min.y + h);
    fill_rect(ImGui::GetWindowDrawList(), min, max, connection_box_fill(status->second), 6 * k,
              status->second ? "connection-box:failed" : "connection-box");
    in_panel({"connection-box", min, max, kNoFill, 8, 8}, [&] { connection_box(server, lines, cut, status->first, actions); });
    top = max.y + 8 * k;
  }
  in_panel({"channels", ImVec2(c.min.x, top), ImVec2(c.max.x, bottom), colour::kSidePanel, 0, 0, true},
           [&] { channel_sidebar(nav, call_view, dialog_state, lists, ctx.pictures(), server, actions, s); });
}

void server_central(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                    const state::SharedState& s, std::vector<UiAction>& actions) {
  const std::optional<std::int64_t> id = chat.nav.current_channel(server);
  const auto it = std::find_if(server.channels.begin(), server.channels.end(),
                               [&](const Channel& ch) { return id && ch.id == *id; });
  if (it != server.channels.end()) {
    const chat::Conversation conv{server.key, it->id, it->name, false, std::nullopt};
    chat::channel_view({ctx, chat, s, server, conv, actions});
    return;
  }
  if (chat.nav.viewed_channel) actions.push_back(action::ClearView{});
  chat::no_channel_line(server.status);
}

void member_list_area(const FrameContext& ctx, const state::ServerState& server, const state::SharedState& s,
                      std::vector<UiAction>& actions) {
  ChildScope child("members", ImVec2(0, 0));
  member_list(server, ctx.pictures(), s, actions);
}

}  // namespace tovra::app
