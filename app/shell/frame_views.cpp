/*
 * Connects the frame's panels to the functions that draw them: each entry point takes the pieces
 * its drawing function needs out of the grouped interface state and passes them on. The shared
 * state is read through a const reference, navigation, dialogs, drafts and lists are passed as
 * mutable where a panel takes them so, and the caller's actions vector goes along to collect
 * requests. Most functions are plain forwards; home_main_panel and stage_chat_panel first look up
 * what to show in the server state on each call.
 */
#include "app/ui/frame_views.h"

#include <algorithm>

#include "app/call/call_bar.h"
#include "app/call/call_strips.h"
#include "app/chat/chat_groups.h"
#include "app/chat/composer.h"
#include "app/side/channel_sidebar.h"
#include "app/side/dm_lists.h"
#include "app/side/friends_page.h"
#include "app/side/member_list.h"
#include "app/side/profile_card.h"
#include "app/side/server_column.h"
#include "app/side/update_banner.h"
#include "app/side/user_panel.h"
#include "app/side/welcome_screen.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "app/ui/dialog_state.h"
#include "app/ui/drafts.h"
#include "app/ui/frame_context.h"
#include "app/ui/list_state.h"
#include "app/ui/nav_state.h"
#include "app/ui/unread_summary.h"

namespace tovra::app {

void welcome_screen(DialogState& dialog_state, Drafts& drafts, const state::SharedState& s,
                    std::vector<UiAction>& actions) {
  // The five arguments select another overload of the same name, so this does not call itself.
  welcome_screen(dialog_state.dialog, drafts.welcome_name, dialog_state.wizard, s, actions);
}

void home_sidebar_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                        Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions) {
  home_left_column(ctx, nav, call_view, dialog_state, drafts, s, actions);
}

void home_main_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::SharedState& s,
                     std::vector<UiAction>& actions) {
  // Keeps its default value when no direct message is open or when the server is not found;
  // home_central is called in either case.
  HomeConversation conversation;
  // open_dm holds the server's key rather than a pointer, so the server is looked up afresh on
  // each call and nothing stale is kept in the navigation state.
  if (const auto& dm = chat.nav.open_dm)
    if (const state::ServerState* server = s.find_server(dm->first)) conversation = std::pair(server, dm->second);
  home_central(conversation, ctx, chat, s, actions);
}

void server_sidebar_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                          Drafts& drafts, ListState& lists, const state::ServerState& server,
                          const state::SharedState& s, std::vector<UiAction>& actions) {
  server_column(ctx, nav, call_view, dialog_state, drafts, lists, server, s, actions);
}

void member_panel(const FrameContext& ctx, const state::ServerState& server, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  member_list_area(ctx, server, s, actions);
}

void server_main_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                       const state::SharedState& s, std::vector<UiAction>& actions) {
  server_central(ctx, chat, server, s, actions);
}

void stage_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                 const state::ServerState& server, const state::SharedState& s, std::vector<UiAction>& actions) {
  stage::voice_view(ctx, nav, call_view, dialog_state, server, s, actions);
}
void stage_chat_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                      const state::SharedState& s, std::vector<UiAction>& actions) {
  // The text chat of the call's voice channel, while the call is on this server.
  if (!s.voice || s.voice->server != server.key) return;
  // The call is matched to the channel by id, and the conversation below takes its name from the
  // server's own list.
  const auto it = std::find_if(server.channels.begin(), server.channels.end(),
                               [&](const Channel& c) { return c.id == s.voice->channel_id; });
  // The list may not hold the call's channel; the iterator must not be dereferenced then, so
  // nothing is drawn.
  if (it == server.channels.end()) return;
  // The values are matched to the fields by position, so their order has to follow the declaration
  // of Conversation.
  const chat::Conversation c{server.key, it->id, it->name, false, std::nullopt, true};
  chat::channel_view({ctx, chat, s, server, c, actions});
}

void profile_card(const FrameContext& ctx, ListState& lists, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  profile_card_window(lists.profile_card, ctx.pictures(), s, actions);
}

}  // namespace tovra::app
