/*
 * Draws the row menus as small popups that show a placeholder title. Each menu function builds an
 * id from its kind and the row's keys and passes it to row_menu, which opens and draws the popup.
 * The rows call these every frame, with open true only in the frame that should open the menu.
 */
#include "app/row_menus.h"

#include <fmt/format.h>
#include <imgui.h>

#include "app/frame_views.h"

namespace tovra::app {

void row_menu(const std::string& id, bool open, const std::string& title) {
  if (open) ImGui::OpenPopup(id.c_str());
  // BeginPopup returns true while the popup is open, and EndPopup may be called only then.
  if (ImGui::BeginPopup(id.c_str())) {
    placeholder(title);
    ImGui::EndPopup();
  }
}

void channel_menu(bool open, bool, const std::string& server, const Channel& channel, bool, std::vector<UiAction>&) {
  // Channel 7 on server "a" gives "channel-menu-a-7"; the prefix keeps it apart from conversation
  // 7 there.
  row_menu(fmt::format("channel-menu-{}-{}", server, channel.id), open, "channel_menu " + channel.name);
}

void participant_menu(bool open, const state::ServerState& server, const std::string& user, std::vector<UiAction>&) {
  row_menu(fmt::format("participant-menu-{}-{}", server.key, user), open, "participant_menu " + server.display_name(user));
}

void member_menu(bool open, bool, const state::ServerState& server, const Member& member, bool, bool,
                 std::vector<UiAction>&) {
  row_menu(fmt::format("member-menu-{}-{}", server.key, member.user_id), open,
           "member_menu " + server.display_name(member.user_id));
}

void conversation_menu(bool open, bool, const std::string& server, std::int64_t channel, const std::string&,
                       std::vector<UiAction>&) {
  row_menu(fmt::format("conversation-menu-{}-{}", server, channel), open, "conversation_menu");
}

void friend_menu(bool open, const std::string& user, std::vector<UiAction>&) {
  row_menu("friend-menu-" + user, open, "friend_menu");
}

}  // namespace tovra::app
