/*
 * Draws a server's members as grouped rows, building everything again from the server record each
 * frame and keeping nothing in between. Each row in view is painted and tested for the mouse in
 * one pass, and a click appends an action to the caller's list instead of changing any state here.
 * can_message holds the rule for when a direct conversation may be opened; the member menus and
 * the profile card ask it too, so a change there reaches all of them.
 */
#include "app/side/member_list.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/base/member_groups.h"
#include "app/ui/picture_lookups.h"
#include "app/side/row_menus.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kRowHover = 0x2a231f;
constexpr std::uint32_t kOnline = 0x6cc070;

// Rounds to the nearest 1/32 of a pixel: 10.02 becomes 321 / 32 = 10.03125.
float snap(float v) { return std::round(v * 32) / 32; }

bool has_feature(const state::ServerState& server, std::string_view f) {
  return std::find(server.features.begin(), server.features.end(), f) != server.features.end();
}

// The 42-point height used here must match the one member_list gives its clipper, or the rows
// skipped above the view would be counted at the wrong height.
void member_row(const state::ServerState& server, const PictureSource& pictures, const state::SharedState& s, const Member& m,
                bool online_group, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x - 8 * k;
  const ImVec2 min(snap(at.x), snap(at.y)), max(snap(at.x + width), snap(at.y + 42 * k));
  // The id comes from the user id, not the row's index, so the mouse state stays with the member
  // when the list is reordered.
  const ClickResponse r = click_sense(ImGui::GetID(m.user_id.c_str()), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  const float left = min.x + 8 * k, cy = (min.y + max.y) / 2;
  if (r.hovered) fill_rect(l, ImVec2(left, min.y), max, kRowHover, 6 * k, "member:hover");

  const std::string name = server.display_name(m.user_id);
  const ImVec2 avatar(left + 22 * k, cy);
  std::optional<ImTextureID> picture;
  if (auto t = member_avatar_texture(pictures, server, m.user_id)) picture = t->id;
  paint_avatar(l, m.user_id, name, false, avatar, 16 * k, colour::kSidePanel, picture);
  if (online_group) {
    // 12 points right and 12 down is about 17 from the centre, just on the rim of the 16-point
    // avatar. The larger disc in the panel's colour goes first and leaves a 2-point ring that
    // parts the dot from the picture.
    const ImVec2 dot(avatar.x + 12 * k, avatar.y + 12 * k);
    l->AddCircleFilled(dot, 6 * k, rgb(colour::kSidePanel));
    l->AddCircleFilled(dot, 4 * k, rgb(kOnline));
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "member:online:" + m.user_id, ImVec2(dot.x - 4 * k, dot.y - 4 * k),
                        ImVec2(dot.x + 4 * k, dot.y + 4 * k), 0, kOnline, {}});
  }

  const std::uint32_t c = name_colour(server, m);
  const TextStyle style{14, Family::Bold};
  const ImVec2 size = measure_text(style, name);
  const ImVec2 name_at(left + 48 * k, cy - size.y / 2);
  // The offline group: every channel and the opacity at 45 %.
  const std::uint32_t shown = online_group ? c
                                           : std::uint32_t(dim_channel(c >> 16)) << 16 |
                                                 std::uint32_t(dim_channel((c >> 8) & 0xff)) << 8 | dim_channel(c & 0xff);
  draw_text(l, name_at, style, shown, online_group ? 255 : dim_channel(255), name);
  if (m.role == MemberRole::Owner) {
    // The name starts at 48 points and the crown reaches 7 to each side of its centre, so 58
    // leaves a gap of 3 after the name.
    const ImVec2 centre(left + 58 * k + size.x, cy);
    icons::crown(l, ImVec2(centre.x - 7 * k, centre.y - 7 * k), ImVec2(centre.x + 7 * k, centre.y + 7 * k),
                 rgb(kOwnerName));
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "member:crown", ImVec2(centre.x - 7 * k, centre.y - 7 * k),
                        ImVec2(centre.x + 7 * k, centre.y + 7 * k), 0, kOwnerName, {}});
  }
  if (r.hovered) tooltip(member_tooltip(server, m));

  const bool own = m.user_id == s.own_id;
  const bool message = !own && can_message(server, s, m.user_id);
  if (r.clicked && message) actions.push_back(action::OpenDm{server.key, m.user_id});
  // The secondary click is an argument, not a condition, so the menu code also gets its turn in
  // frames without a click.
  member_menu(r.secondary_clicked, s, server, m, actions);
}

}  // namespace

// Refuses the own user, a server that doesn't list "dms" among its features, and every connection
// state but Connected.
bool can_message(const state::ServerState& server, const state::SharedState& s, const std::string& user) {
  return user != s.own_id && has_feature(server, "dms") && server.status.state == state::ConnState::Connected;
}

void member_group_header(const std::string& text) {
  const float k = fonts().scale();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + 16 * k, at.y), {11.5f, Family::Bold},
                                colour::kMutedText, text);
  // Drawing to the draw list doesn't move the cursor; without this item the first row would start
  // on top of the header.
  ImGui::Dummy(ImVec2(16 * k + size.x, size.y));
}

void member_list(const state::ServerState& server, const PictureSource& pictures, const state::SharedState& s,
                 std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(0, 14 * k));
  for (const MemberGroup& g : member_groups(server)) {
    member_group_header(group_header_text(g));
    // Rows are all one height: only those in view are drawn.
    ImGuiListClipper clipper;
    // ImGui puts the item spacing after each row, so it belongs to the step. With scale 1 and a
    // spacing of 4 the step is 46, and 460 pixels of scrolling pass ten rows.
    clipper.Begin(static_cast<int>(g.members.size()), 42 * k + ImGui::GetStyle().ItemSpacing.y);
    while (clipper.Step())
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
        member_row(server, pictures, s, *g.members[static_cast<std::size_t>(i)], g.online, actions);
    clipper.End();
    ImGui::Dummy(ImVec2(0, 12 * k));
  }
}

}  // namespace tovra::app
