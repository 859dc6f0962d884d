/*
 * Draws the server settings dialog afresh each frame from the dialog value of the last frame and a
 * copy of the server's state. The window finds the server by key, works out which tabs the user
 * may use, corrects the current tab, draws the tab row and hands the rest to one tab body. Buttons
 * and boxes on the Overview tab change nothing on the server themselves: they append actions for
 * other code to carry out. The edited dialog value is stored again at the end of the frame unless
 * closing was requested.
 */
#include "app/dialogs/server_settings.h"

#include <imgui.h>

#include <algorithm>
#include <map>
#include <optional>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/list_state.h"
#include "app/ui/backups_tab.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/dialogs/emoji_tab.h"
#include "app/toolkit/fonts.h"
#include "app/images/file_choosers.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/dialogs/role_editor.h"
#include "app/base/text_case.h"
#include "proto/text.h"

namespace tovra::app::dialogs {
namespace {

// Scales a size in points by the current font scale: 80 becomes 120 at a scale of 1.5.
float pt(float points) { return points * fonts().scale(); }

bool has_feature(const state::ServerState& s, std::string_view f) {
  return std::find(s.features.begin(), s.features.end(), f) != s.features.end();
}

// False as well when `me` is empty, so it can be asked for a user who is not a member.
bool is_owner(const state::ServerState& s) { return s.me && s.me->role == MemberRole::Owner; }

// The typed GIF key, by toolkit id: kept across frames and across closing
// the dialog, never part of the dialog value and never written anywhere.
std::string& giphy_draft(ImGuiID id) {
  // One string per id, and none is erased. Map nodes do not move, so a returned reference stays
  // valid while drafts for other ids are added.
  static std::map<ImGuiID, std::string> drafts;
  return drafts[id];
}

constexpr std::uint32_t kIconCell = 0x2f2823;
constexpr std::uint32_t kIconInitials = 0xeee6df;

// The picture, or the initials when there is no texture, fills the same 80-point square, so the
// buttons beside it do not shift when the picture arrives.
void icon_section(const state::ServerState& server, DialogContext& cx) {
  section_label("Server icon");
  const ImVec2 cell = ImGui::GetCursorScreenPos();
  const float side = pt(80);
  const ImVec2 end(cell.x + side, cell.y + side);
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (auto t = server_icon_texture(cx.ctx, server)) {
    l->AddImageRounded(t->id, cell, end, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, pt(24));
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "server-icon", cell, end, 0, 0, {}});
  } else {
    fill_rect(l, cell, end, kIconCell, pt(24), "server-icon-initials");
    const TextStyle style{24, Family::Bold};
    const std::string initials = server_initials(server.name);
    const ImVec2 size = measure_text(style, initials);
    // Half the spare room on each side centres the text: initials 30 wide in an 80-wide cell start
    // 25 in.
    draw_text(l, ImVec2(cell.x + (side - size.x) / 2, cell.y + (side - size.y) / 2), style, kIconInitials, initials);
  }
  // Draw-list calls take no room in the layout. This item claims the square, and SameLine then
  // puts the buttons next to it.
  ImGui::Dummy(ImVec2(side, side));
  ImGui::SameLine(0, pt(12));
  {
    GroupScope group;
    space(14);
    {
      ButtonRow row;
      row.place(primary_size("Upload an icon", ImVec2(0, 0)));
      if (primary("Upload an icon", ImVec2(0, 0)))
        // The chosen picture opens the crop window on a later frame.
        images::request_image_pick(images::pick::ServerIcon{server.key}, false, [] {});
      if (server.info.icon) {
        row.place(plain_size("Remove"));
        if (plain("Remove")) cx.actions.push_back(action::SetServerIcon{server.key, std::nullopt});
      }
    }
    wrapped(kHintText, kHintColour, "Shows in everyone's server list. At least 128×128 looks best.", pt(300));
  }
  space(12);
}

void bug_report_section(const state::ServerState& server, DialogContext& cx) {
  section_label("Tovra bug reports");
  // A local copy, read again from the server state each frame. After a click the tick follows that
  // state, not the click itself.
  bool on = server.info.bug_reports;
  if (checkbox("collect-bug-reports", on, "Collect Tovra bug reports on this server"))
    cx.actions.push_back(action::SetBugReports{server.key, on});
  hint("For the server Tovra's own Report a bug sends to. Reports show under bug-reports in the channel list, only "
       "for you.");
  space(12);
}

// The stored key is never shown; only whether there is one decides the texts and buttons. An empty
// key in SetGiphyKey means off, so "Turn off" sends one and the other button asks for a key that
// is not blank.
void giphy_section(const state::ServerState& server, DialogContext& cx) {
  section_label("GIF search (GIPHY)");
  const bool set = !server.info.giphy_key.empty();
  hint(set ? "On for everyone in this server (/giphy and the GIF button). Only you, the owner, can change it."
           : "GIF search is off. Paste a GIPHY API key (free from GIPHY's developer site) to turn on /giphy and the "
             "GIF button for everyone here.");
  // ImGui hashes the name with the current ID stack, so the same draft is found again only while
  // the section is drawn under the same stack.
  std::string& typed = giphy_draft(ImGui::GetID("giphy-key-edit"));
  // Taken before the box is drawn, so the button goes by the text as it stood when the frame
  // began.
  const std::string trimmed_key(text::trim_white_space(typed));
  ButtonRow row;
  row.place(ImVec2(pt(260), ImGui::GetFontSize() + pt(16)));
  text_box("giphy-key", typed, set ? "New GIPHY API key" : "GIPHY API key", pt(260));
  note_item("field:giphy-key");
  const char* go = set ? "Change" : "Turn on";
  row.place(primary_size(go, ImVec2(0, 0)));
  if (primary(go, ImVec2(0, 0), !trimmed_key.empty())) {
    cx.actions.push_back(action::SetGiphyKey{server.key, trimmed_key});
    // `typed` refers to the kept draft, so this empties the box for the next frame too. The action
    // already has its own trimmed text.
    typed.clear();
  }
  if (set) {
    row.place(plain_size("Turn off"));
    if (plain("Turn off")) cx.actions.push_back(action::SetGiphyKey{server.key, ""});
  }
}

}  // namespace

// Backups follows the caller's flag alone and is set before the null check, so it can stay on
// offer without a server. Roles and Emoji need both the permission bit and the server's feature;
// Overview needs only the permission.
SettingsTabs settings_tabs(const state::ServerState* server, bool can_back_up) {
  SettingsTabs t;
  t.backups = can_back_up;
  if (!server) return t;
  // has_permission: an own admin or owner holds every bit, a member the OR
  // of its roles' bits, a non-member none.
  t.overview = server->has_permission(kManageServer);
  t.roles = server->has_permission(kManageRoles) && has_feature(*server, "roles");
  t.emoji = server->has_permission(kManageEmoji) && has_feature(*server, "custom_emoji");
  return t;
}

// Tab numbers are the indexes of the tab row: 0 Overview, 1 Roles, 2 Emoji, 3 Backups. Only 0 is
// ever replaced; other values pass through as given.
std::uint8_t shown_tab(std::uint8_t tab, const SettingsTabs& tabs) {
  return tab == 0 && !tabs.overview && tabs.emoji ? 2 : tab;
}

// Walks the name one UTF-8 character at a time and takes each one that follows white space or the
// start, until it has two. "my game club" gives "MG"; an empty or blank name gives an empty
// string.
std::string server_initials(std::string_view name) {
  std::string out;
  int words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < name.size() && words < 2;) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    // The lead byte tells the length: 0xc3 opens two bytes, 0xe2 three, 0xf0 four. A stray
    // continuation byte counts as one, so the walk always moves on.
    std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // A character cut off at the end of the name is shortened to the bytes left, so `i` stops at
    // the size and not past it.
    len = std::min(len, name.size() - i);
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !in_word) {
      out.append(name.substr(i, len));
      ++words;
    }
    in_word = !space;
    i += len;
  }
  return upper_case(out);
}

void overview_tab(modal::ServerSettings& d, const state::ServerState* server, DialogContext& cx) {
  if (server) {
    if (has_feature(*server, "server_icon")) icon_section(*server, cx);
    if (has_feature(*server, "bug_reports") && is_owner(*server)) bug_report_section(*server, cx);
    if (has_feature(*server, "giphy") && is_owner(*server)) {
      giphy_section(*server, cx);
      space(12);
    }
  }
  section_label("Server name");
  // As wide as the tab: a box sized by what is left of the window would keep
  // the dialog as wide as the last tab shown.
  text_box("server-name", d.name, "", current_width());
  space(14);
  // The box keeps what was typed; only the copy sent is trimmed. A blank name queues nothing.
  if (primary("Save", ImVec2(100, 34))) {
    std::string name = trimmed(d.name);
    if (!name.empty()) cx.actions.push_back(action::UpdateServer{d.server, std::move(name)});
  }
}

void server_settings_window(const modal::ServerSettings& shown, DialogContext& cx) {
  modal::ServerSettings d = shown;
  std::optional<state::ServerState> snapshot;
  // With no matching key the snapshot stays empty and `server` is null, which leaves the Roles and
  // Emoji bodies blank.
  for (const auto& s : cx.s.servers)
    if (s.key == d.server) snapshot = s;
  const state::ServerState* server = snapshot ? &*snapshot : nullptr;
  const SettingsTabs tabs = settings_tabs(server, cx.s.can_back_up(d.server));
  // Corrected before the width is chosen, so width and body belong to the same tab.
  d.tab = shown_tab(d.tab, tabs);

  static constexpr float kWidths[] = {440, 680, 560, 440};
  // The clamp keeps the read inside the array: a tab above 3 takes the last width, and the switch
  // below gives it the Overview body.
  content_width(kWidths[std::min<std::uint8_t>(d.tab, 3)]);
  {
    ButtonRow row;
    row.place(measure_text({20.0f, Family::Bold}, "Server settings"));
    page_title("Server settings");
    row.place_right(plain_size("Done"));
    if (plain("Done")) cx.close_requested = true;
  }
  const std::pair<bool, const char*> names[] = {
      {tabs.overview, "Overview"}, {tabs.roles, "Roles"}, {tabs.emoji, "Emoji"}, {tabs.backups, "Backups"}};
  bool first = true;
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (!names[i].first) continue;
    if (!first) ImGui::SameLine(0, pt(4));
    first = false;
    // `i` stays the tab's number even when earlier tabs are left out of the row. A click changes
    // the body in this frame, while the width, already set, follows in the next.
    if (selectable(names[i].second, d.tab == i)) d.tab = i;
  }
  space(6);
  ImGui::Separator();
  space(6);
  switch (d.tab) {
    case 1:
      if (server) role_editor(cx.dialog_state.role_draft, *server, cx.actions);
      break;
    case 2:
      if (server) emoji_tab(cx.lists.emoji_drafts, cx.ctx.pictures(), *server, cx.actions);
      break;
    case 3:
      backups_tab(cx.ctx, cx.dialog_state, cx.s, d.server);
      break;
    default:
      overview_tab(d, server, cx);
  }
  // Skipped on closing, so that this frame does not put back the dialog it has just asked to
  // close.
  if (!cx.close_requested) cx.dialog_state.dialog = std::move(d);
}

}  // namespace tovra::app::dialogs
