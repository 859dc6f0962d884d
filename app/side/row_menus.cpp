#include "app/side/row_menus.h"

#include <fmt/format.h>

#include "app/side/channel_menus.h"
#include "app/side/friend_menu.h"
#include "app/side/member_menu.h"
#include "app/toolkit/menu_entries.h"

namespace tovra::app {

void channel_menu(std::optional<ModalDialog>& dialog, bool open, bool muted, const std::string& server, const Channel& channel, bool may_manage,
                  std::vector<UiAction>& actions) {
  context_menu(fmt::format("channel-menu-{}-{}", server, channel.id), open, [&] {
    return chat::channel_menu(actions, server, channel.id, channel.name, channel.topic, muted, may_manage,
                              dialog);
  });
}

void participant_menu(std::optional<ProfileCardTarget>& profile_card, bool open, const state::SharedState& s, const state::ServerState& server,
                      const std::string& user, ImVec2 row_min, ImVec2 row_max, std::vector<UiAction>& actions) {
  context_menu(fmt::format("participant-menu-{}-{}", server.key, user), open, [&] {
    return chat::participant_menu(actions, server.key, user, row_min, row_max, s, server, profile_card);
  });
}

void member_menu(bool open, const state::SharedState& s, const state::ServerState& server, const Member& member,
                 std::vector<UiAction>& actions) {
  context_menu(fmt::format("member-menu-{}-{}", server.key, member.user_id), open,
               [&] { return chat::member_menu(chat::member_menu_input(server, s, member), actions); });
}

void conversation_menu(bool open, bool muted, const state::SharedState& s, const std::string& server,
                       std::int64_t channel, const std::string& user, std::vector<UiAction>& actions) {
  context_menu(fmt::format("conversation-menu-{}-{}", server, channel), open,
               [&] { return chat::dm_row_menu(actions, server, channel, muted, s, user); });
}

void friend_menu(bool open, const state::SharedState& s, const std::string& user, std::vector<UiAction>& actions) {
  context_menu("friend-menu-" + user, open, [&] { return chat::friend_row_menu(s, user, actions); });
}

}  // namespace tovra::app
