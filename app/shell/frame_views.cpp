#include "app/ui/frame_views.h"

#include <algorithm>

#include "app/ui/app.h"
#include "app/call/call_bar.h"
#include "app/call/call_strips.h"
#include "app/side/channel_sidebar.h"
#include "app/side/dm_lists.h"
#include "app/chat/composer.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/side/friends_page.h"
#include "app/side/member_list.h"
#include "app/chat/message_list.h"
#include "app/side/profile_card.h"
#include "app/side/server_column.h"
#include "app/side/welcome_screen.h"
#include "app/toolkit/theme.h"
#include "app/ui/unread_summary.h"
#include "app/toolkit/widgets.h"
#include "app/side/update_banner.h"
#include "app/side/user_panel.h"

namespace tovra::app {

void welcome_screen(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  welcome_screen(app.dialog_state().dialog, app.drafts().welcome_name, app.dialog_state().wizard, s, actions);
}

void home_sidebar_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  home_left_column(app, s, actions);
}

void home_main_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  HomeConversation conversation;
  if (const auto& dm = app.nav().open_dm)
    if (const state::ServerState* server = s.find_server(dm->first)) conversation = std::pair(server, dm->second);
  home_central(conversation, app, s, actions);
}

void server_sidebar_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                          std::vector<UiAction>& actions) {
  server_column(app, server, s, actions);
}

void member_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  member_list_area(app, server, s, actions);
}

void server_main_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                       std::vector<UiAction>& actions) {
  server_central(app, server, s, actions);
}

void stage_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                 std::vector<UiAction>& actions) {
  stage::voice_view(app, server, s, actions);
}
void stage_chat_panel(App& app, const state::ServerState& server, const state::SharedState& s,
                      std::vector<UiAction>& actions) {
  // The text chat of the call's voice channel, while the call is on this server.
  if (!s.voice || s.voice->server != server.key) return;
  const auto it = std::find_if(server.channels.begin(), server.channels.end(),
                               [&](const Channel& c) { return c.id == s.voice->channel_id; });
  if (it == server.channels.end()) return;
  const chat::Conversation c{server.key, it->id, it->name, false, std::nullopt, true};
  chat::channel_view({app, s, server, c, actions});
}

void profile_card(App& app, const state::SharedState& s, std::vector<UiAction>& actions) {
  profile_card_window(app.lists().profile_card, app.picture_source(), s, actions);
}

}  // namespace tovra::app
