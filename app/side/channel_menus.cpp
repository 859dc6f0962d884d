/*
 * Builds the menus of servers, channels and direct conversations, and draws the server name row
 * and the centred line for a server with no channel open. Nothing is carried out here: a choice
 * queues a UiAction, sets the dialog to show, or does both. The menu builders return entries whose
 * callbacks refer to the caller's action list and dialog slot, so both must outlive the entries.
 * The header draws and reacts in the same call, and asks settings_tab whether a click on the name
 * may open the settings.
 */
#include "app/side/channel_menus.h"

#include <imgui.h>

#include <algorithm>

#include "app/call/conversation_header.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/side/friend_menu.h"
#include "app/toolkit/icon_buttons.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/permissions.h"

namespace tovra::app {

// The checks run from the widest right to the narrowest, so a member with both Manage server and
// Manage roles gets tab 0 from the header as well. The result holds a value even for tab 0, so
// callers must test the optional, not the number.
std::optional<std::uint8_t> settings_tab(const state::ServerState& server, bool from_header) {
  if (!server.me) return std::nullopt;
  if (server.me->role == MemberRole::Owner) return 0;
  // An admin holds every permission, so opens the Overview too.
  if (server.has_permission(Permissions::MANAGE_SERVER)) return 0;
  if (server.has_permission(Permissions::MANAGE_ROLES)) return from_header ? 1 : 0;
  return std::nullopt;
}

MenuEntries server_menu(std::vector<UiAction>& actions, const std::string& server_key, const std::string& server_name,
                        bool may_open_settings, bool muted, std::optional<ModalDialog>& dialog) {
  MenuEntries out;
  // The callbacks capture these copies by value, so they do not depend on the caller's strings
  // still existing when an entry is chosen.
  const std::string key = server_key, name = server_name;
  // The dialog is set in the same callback that queues the request, so it opens without waiting
  // for an invite to exist.
  out.push_back(menu_button("Invite people", [&actions, &dialog, key] {
    actions.push_back(action::CreateInvite{key});
    dialog = modal::Invite{key};
  }));
  if (may_open_settings)
    out.push_back(menu_button("Server settings", [&dialog, key, name] { dialog = modal::ServerSettings{key, name, 0}; }));
  // The callback asks for the opposite of the state shown in the label, as captured when the menu
  // was built. The empty channel makes the request cover the whole server; channel_menu passes an
  // id there instead.
  MenuEntry mute = menu_button(muted ? "Unmute server" : "Mute server", [&actions, key, muted] {
    actions.push_back(action::SetMuted{key, std::nullopt, !muted});
  });
  mute.hover = "No message sounds or unread dots (mentions still ping)";
  out.push_back(std::move(mute));
  out.push_back(menu_button("Reconnect", [&actions, key] { actions.push_back(action::Reconnect{key}); }));
  out.push_back(menu_separator());
  out.push_back(menu_button("Leave server", [&dialog, key, name] { dialog = modal::LeaveServer{key, name}; },
                            colour::kRed));
  return out;
}

}  // namespace tovra::app

namespace tovra::chat {

using app::menu_button;
using app::MenuEntries;
namespace action = app::action;
namespace modal = app::modal;

MenuEntries channel_menu(std::vector<app::UiAction>& actions, const std::string& server_key, std::int64_t channel,
                         const std::string& name, const std::string& topic, bool muted, bool may_manage,
                         std::optional<app::ModalDialog>& dialog) {
  MenuEntries out;
  const std::string key = server_key;
  out.push_back(menu_button(muted ? "Unmute channel" : "Mute channel", [&actions, key, channel, muted] {
    actions.push_back(action::SetMuted{key, channel, !muted});
  }));
  // Returning before the separator keeps the menu of a member without the right from ending in a
  // stray line.
  if (!may_manage) return out;
  out.push_back(app::menu_separator());
  out.push_back(menu_button("Edit channel", [&dialog, key, name, topic, channel] {
    dialog = modal::EditChannel{key, name, topic, channel};
  }));
  // Deleted at once: the channel list's owner asked for no confirmation.
  out.push_back(menu_button("Delete channel", [&actions, key, channel] {
    actions.push_back(action::DeleteChannel{key, channel});
  }, app::colour::kRed));
  return out;
}

// Muting a conversation uses the same action as muting a channel, with the conversation's id in
// the channel's place. The entries for the other person follow after it.
MenuEntries dm_row_menu(std::vector<app::UiAction>& actions, const std::string& server_key, std::int64_t dm, bool muted,
                        const state::SharedState& shared, const std::string& other) {
  MenuEntries out;
  const std::string key = server_key;
  out.push_back(menu_button(muted ? "Unmute conversation" : "Mute conversation", [&actions, key, dm, muted] {
    actions.push_back(action::SetMuted{key, dm, !muted});
  }));
  for (app::MenuEntry& e : friend_menu_items(shared, other, actions)) out.push_back(std::move(e));
  return out;
}

void server_header(const state::ServerState& server, std::vector<app::UiAction>& actions,
                   std::optional<app::ModalDialog>& dialog) {
  const float k = app::fonts().scale();
  const app::TextStyle style{15.5f, app::Family::Bold};
  const float invite = 26 * k;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  // Width left for the name: with 200 available, a 26 wide button and a spacing of 8 it is 166.
  // The clamp keeps a very narrow panel from giving a negative width.
  const float room = std::max(0.0f, avail - invite - ImGui::GetStyle().ItemSpacing.x);
  // One line, cut with an ellipsis when it does not fit; with no room for
  // even one character the ellipsis alone still says the name was cut.
  std::string shown = truncate_to_width(server.name, style, room);
  if (shown.empty() && !server.name.empty()) shown = "…";
  const ImVec2 size = app::measure_text(style, shown);
  const float line = ImGui::GetContentRegionAvail().y;
  const float top = at.y + std::max(0.0f, (line - size.y) / 2);
  ImGui::SetCursorScreenPos(ImVec2(at.x, top));
  // The click area covers the drawn text, not the whole row, and is at least one pixel wide even
  // for an empty name.
  const app::ClickResponse r =
      app::click_sense(ImGui::GetID("server-name"), ImVec2(at.x, top), ImVec2(at.x + std::max(size.x, 1.0f), top + size.y));
  app::draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x, top), style, app::colour::kText, shown);
  if (r.clicked)
    if (const auto tab = app::settings_tab(server, true)) dialog = modal::ServerSettings{server.key, server.name, *tab};

  // Places the button's right edge at the end of the available width, whatever the length of the
  // name.
  ImGui::SetCursorScreenPos(ImVec2(at.x + avail - invite, at.y + std::max(0.0f, (line - invite) / 2)));
  if (icons::invite_button("Invite people", false, invite).clicked) {
    actions.push_back(action::CreateInvite{server.key});
    dialog = modal::Invite{server.key};
  }
}

std::string no_channel_text(const state::ConnStatus& status) {
  if (const auto line = app::connection_status_text(status)) return line->first;
  return "No channels yet.";
}

void no_channel_line(const state::ConnStatus& status) {
  const std::string text = no_channel_text(status);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size = app::measure_text(app::kBodyText, text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Half the spare space goes before the text: 300 available and 100 of text give an offset of
  // 100. When the text is larger than the space, the offset is 0 and it starts at the edge.
  const ImVec2 pos(at.x + std::max(0.0f, (avail.x - size.x) / 2), at.y + std::max(0.0f, (avail.y - size.y) / 2));
  app::draw_text(ImGui::GetWindowDrawList(), pos, app::kBodyText, app::colour::kSecondaryText, text);
  // Drawing into the draw list does not move ImGui's layout, so the space is claimed here.
  ImGui::Dummy(avail);
}

}  // namespace tovra::chat
