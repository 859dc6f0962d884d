#include "app/frame_views.h"

#include <algorithm>

#include "app/app.h"
#include "app/call_bar.h"
#include "app/call_strips.h"
#include "app/channel_sidebar.h"
#include "app/dm_lists.h"
#include "app/composer.h"
#include "app/draw.h"
#include "app/fonts.h"
#include "app/member_list.h"
#include "app/message_list.h"
#include "app/profile_card.h"
#include "app/theme.h"
#include "app/unread_summary.h"
#include "app/widgets.h"
#include "app/update_banner.h"
#include "app/user_panel.h"

namespace tovra::app {

void placeholder(std::string_view name) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, kBodyText, colour::kSecondaryText, name));
}

void server_rail(App& app, const state::SharedState&, std::vector<UiAction>&) {
  // The update button heads the rail, centred in it.
  const float left = (ImGui::GetWindowWidth() - update::kButtonSize * fonts().scale()) / 2;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + left, ImGui::GetCursorScreenPos().y));
  update::banner(app);
  placeholder("server_rail");
}

void welcome_screen(App&, const state::SharedState& s, std::vector<UiAction>&) {
  const float scale = fonts().scale();
  const float avail = ImGui::GetContentRegionAvail().y;
  ImGui::Dummy(ImVec2(0, std::max(30.0f * scale, avail * 0.18f)));
  centred_label({28, Family::Bold}, colour::kText, "Welcome to Tovra");
  ImGui::Dummy(ImVec2(0, 6 * scale));
  centred_label({15, Family::Proportional}, colour::kSecondaryText,
                "Voice, video, screen share and chat — end-to-end encrypted, no accounts, no ads.");
  if (!s.display_name.empty()) {
    ImGui::Dummy(ImVec2(0, 26 * scale));
    centred_label(kBodyText, colour::kSecondaryText, s.display_name);
  }
}

void home_sidebar_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  ImGui::BeginChild("home-list", ImVec2(0, 0));
  dm_home_list(app, s, actions);
  ImGui::EndChild();
}

void home_main_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  if (const auto& dm = app.open_dm()) {
    const state::ServerState* server = s.find_server(dm->first);
    const Dm* d = nullptr;
    if (server)
      for (const Dm& x : server->dms)
        if (x.id == dm->second) d = &x;
    if (!d) {
      placeholder("home_main_panel " + std::to_string(dm->second));
      return;
    }
    const chat::Conversation c{server->key, d->id, server->display_name(d->with), true, d->with};
    chat::channel_view({app, s, *server, c, actions});
    return;
  }
  // No conversation on screen any more: the engine is told once.
  if (app.viewed_channel()) actions.push_back(action::ClearView{});
  // The friends page's tabs and search come with it; its rows are here.
  placeholder("friends_page");
  friend_rows(s.relations_list(), app.known_people(s), s, app, actions);
}

void server_sidebar_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                          std::vector<UiAction>& actions) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float k = fonts().scale();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + 16 * k, at.y + 14 * k), {15, Family::Bold},
                         colour::kText, server.name));
  if (const auto status = connection_status_text(server.status)) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImVec2(p.x + 16 * k, p.y + 4 * k), kSmallText,
                           status->second ? colour::kRed : colour::kSecondaryText, status->first));
  }
  // The channels scroll above the call's strips at the bottom of the column.
  const float strips = column_panels_height(s) + (s.voice_target && !s.voice ? 40.0f * k : 0.0f);
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - std::max(strips, 8 * k);
  ImGui::BeginChild("channels", ImVec2(0, std::max(40 * k, bottom - ImGui::GetCursorScreenPos().y)));
  channel_sidebar(app, server, actions, s);
  ImGui::EndChild();
  voice_strip(app, s);
  column_panels(app, s, actions);
}

void member_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  ImGui::BeginChild("members", ImVec2(0, 0));
  member_list(server, app, s, actions);
  ImGui::EndChild();
}
void server_main_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                       std::vector<UiAction>& actions) {
  const std::optional<std::int64_t> id = app.current_channel(server);
  const auto it = std::find_if(server.channels.begin(), server.channels.end(),
                               [&](const Channel& c) { return id && c.id == *id; });
  if (it == server.channels.end()) {
    if (app.viewed_channel()) actions.push_back(action::ClearView{});
    placeholder("server_main_panel");
    return;
  }
  const chat::Conversation c{server.key, it->id, it->name, false, std::nullopt};
  chat::channel_view({app, s, server, c, actions});
}
void stage_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                 std::vector<UiAction>& actions) {
  stage::voice_view(app, server, s, actions);
}
void stage_chat_panel(App&, const state::ServerState&, const state::SharedState&, std::vector<UiAction>&) {
  placeholder("stage_chat_panel");
}

void profile_card(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  profile_card_window(app, s, actions);
}

void voice_strip_row(const std::string& channel_name, App&) { placeholder("voice_strip_row " + channel_name); }

}  // namespace tovra::app
