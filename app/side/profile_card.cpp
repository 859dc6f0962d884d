/*
 * Shows a floating card about one user for as long as the caller's optional target is filled;
 * emptying the target closes it. Each frame the window function looks the server up, has the body
 * draw from top to bottom, and only then decides on closing, from the keyboard, the mouse and the
 * flag the body may set. The body paints straight to the draw list and reserves the space with
 * dummy items, since both the window's automatic size and the place of the next piece depend on
 * them. A user without a member record still gets a card, without roles and join date.
 */
#include "app/side/profile_card.h"

#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/base/member_groups.h"
#include "app/side/member_list.h"
#include "app/base/message_texts.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kCardFill = 0x1e1916;
constexpr std::uint32_t kHeading = 0x7d7067;
constexpr std::uint32_t kOnline = 0x6cc070;
constexpr std::uint32_t kChipFill = 0x2f2823;
// In points, for the content alone: with the 16-point padding on both sides the card is 292 wide.
constexpr float kCardWidth = 260;

void heading(std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, {11, Family::Bold}, kHeading, text));
}

// ImGui adds its item spacing to this, so the visible gap is larger than pt.
void space(float pt) { ImGui::Dummy(ImVec2(0, pt * fonts().scale())); }

}  // namespace

// The own user is answered before any relation is looked up. An empty result means no relation,
// and the card then leaves the line out.
std::optional<std::string> relation_line(const state::SharedState& s, const std::string& user) {
  if (user == s.own_id) return "This is you";
  const RelationState r = s.relation_with(user);
  if (!r) return std::nullopt;
  // There is no default case, so a compiler can warn when a new kind is left out; the return after
  // the switch covers values outside the enumeration.
  switch (*r) {
    case RelationKind::Friend: return "Friend";
    case RelationKind::Incoming: return "Sent you a friend request";
    case RelationKind::Outgoing: return "Friend request sent";
    case RelationKind::Blocked: return "Blocked";
  }
  return std::nullopt;
}

bool card_offers_message(const state::ServerState& server, const state::SharedState& s, const std::string& user) {
  return can_message(server, s, user);
}

// close is only ever set to true here, so the caller must start it at false.
void profile_card_body(const state::ServerState& server, const std::string& user, const PictureSource& pictures,
                       const state::SharedState& s, std::vector<UiAction>& actions, bool& close) {
  const float k = fonts().scale();
  const Member* m = server.member(user);
  const std::string name = server.display_name(user);
  ImDrawList* l = ImGui::GetWindowDrawList();
  // The window fits itself to its content, so this item of no height sets the least width; a long
  // name can still widen the card.
  ImGui::Dummy(ImVec2(kCardWidth * k, 0));  // the card's width

  // Picture and presence.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A radius of 34 around a centre at 36 leaves a 2-point margin inside the 72-point square
  // reserved below.
  const ImVec2 c(at.x + 36 * k, at.y + 36 * k);
  std::optional<ImTextureID> picture;
  if (auto t = member_avatar_texture(pictures, server, user)) picture = t->id;
  paint_avatar(l, user, name, false, c, 34 * k, kCardFill, picture);
  const ImVec2 dot(c.x + 25 * k, c.y + 25 * k);
  l->AddCircleFilled(dot, 6 * k, rgb(kCardFill));
  // A missing member record counts as offline.
  const bool online = m && m->online;
  if (online)
    l->AddCircleFilled(dot, 4 * k, rgb(kOnline));
  else
    l->AddCircle(dot, 3 * k, rgb(kHeading), 0, 1.5f * k);
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, online ? "card:online" : "card:offline", ImVec2(dot.x - 4 * k, dot.y - 4 * k),
                      ImVec2(dot.x + 4 * k, dot.y + 4 * k), 0, online ? kOnline : kHeading, {}});
  ImGui::Dummy(ImVec2(72 * k, 72 * k));
  space(6);

  // Name, and the owner's crown.
  const ImVec2 name_at = ImGui::GetCursorScreenPos();
  const std::uint32_t colour = m ? name_colour(server, *m) : kMemberName;
  const ImVec2 size = draw_text(l, name_at, {19, Family::Bold}, colour, name);
  ImGui::Dummy(size);
  if (m && m->role == MemberRole::Owner) {
    ImGui::SameLine();
    const ImVec2 cr = ImGui::GetCursorScreenPos();
    // Centres the 16-point crown on the name: at scale 1, a name 22 high puts it 3 below the
    // name's top.
    const float top = name_at.y + (size.y - 16 * k) / 2;
    icons::crown(l, ImVec2(cr.x, top), ImVec2(cr.x + 16 * k, top + 16 * k), rgb(kOwnerName));
    ImGui::Dummy(ImVec2(16 * k, 16 * k));
  }
  if (auto line = relation_line(s, user)) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(draw_text(l, p, {12.5f, Family::Proportional}, colour::kSecondaryText, *line));
  }
  space(8);
  ImGui::Separator();
  space(6);

  if (m) {
    // Roles as chips in a wrapping row, in the server's role order.
    std::vector<const RoleDef*> held;
    // Going through the server's roles, not the member's ids, also drops ids the server doesn't
    // define and shows a repeated id once.
    for (const RoleDef& r : server.roles)
      if (std::find(m->roles.begin(), m->roles.end(), r.id) != m->roles.end()) held.push_back(&r);
    if (!held.empty()) {
      heading("ROLES");
      const float right = ImGui::GetCursorScreenPos().x + kCardWidth * k;
      float x = ImGui::GetCursorScreenPos().x, y = ImGui::GetCursorScreenPos().y;
      const float left = x;
      float row_h = 0;
      const TextStyle chip{12, Family::Proportional};
      for (const RoleDef* r : held) {
        const ImVec2 t = measure_text(chip, r->name);
        const ImVec2 box(t.x + 12 * k, t.y + 4 * k);
        // With left at 0 and right at 260, a chip 70 wide at x = 200 would end at 270 and moves to
        // the next row. The test x > left keeps a chip wider than the whole row on the row it
        // starts, instead of leaving an empty one above it.
        if (x > left && x + box.x > right) {
          x = left;
          y += row_h + 4 * k;
          row_h = 0;
        }
        fill_rect(l, ImVec2(x, y), ImVec2(x + box.x, y + box.y), kChipFill, 4 * k, "card:role:" + r->name);
        draw_text(l, ImVec2(x + 6 * k, y + 2 * k), chip, r->color ? r->color & 0xffffff : colour::kText, r->name);
        x += box.x + 4 * k;
        row_h = std::max(row_h, box.y);
      }
      // The chips didn't move ImGui's cursor. Placing it at the last row and reserving that row's
      // height lets the next section start below all rows.
      ImGui::SetCursorScreenPos(ImVec2(left, y));
      ImGui::Dummy(ImVec2(0, row_h));
      space(6);
    }
    // A join time of zero or less leaves the section out instead of showing a date made from it.
    if (m->joined_at > 0) {
      heading("MEMBER SINCE");
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImGui::Dummy(draw_text(l, p, {13, Family::Proportional}, colour::kText, chat::member_since_date(m->joined_at)));
      space(6);
    }
  }

  heading("SAFETY CODE");
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const std::string code = crypto::safety_code(user);
  const ImVec2 code_size = draw_text(l, p, {12.5f, Family::Monospace}, colour::kSecondaryText, code);
  ImGui::Dummy(code_size);
  // Asks about the last item, which is the dummy over the code, so nothing may be added between
  // the two.
  if (ImGui::IsItemHovered()) tooltip("Compare it with theirs (on the welcome screen) to be sure it's really them.");

  if (card_offers_message(server, s, user)) {
    space(10);
    const FilledButton b = primary_button("Message " + name);
    const ImVec2 bmin = ImGui::GetCursorScreenPos();
    const ImVec2 bmax(bmin.x + kCardWidth * k, bmin.y + 32 * k);
    const ClickResponse r = click_sense(ImGui::GetID("card-message"), bmin, bmax);
    fill_rect(l, bmin, bmax, b.fill, 6 * k, "button:" + b.label);
    const ImVec2 t = measure_text({14, Family::Bold}, b.label);
    draw_text(l, ImVec2((bmin.x + bmax.x - t.x) / 2, (bmin.y + bmax.y - t.y) / 2), {14, Family::Bold}, b.label_colour,
              b.label);
    if (r.clicked) {
      actions.push_back(action::OpenDm{server.key, user});
      // Only asks for closing: the target is still in use and is emptied at the end of
      // profile_card_window.
      close = true;
    }
  }
}

void profile_card_window(std::optional<ProfileCardTarget>& target, const PictureSource& pictures,
                         const state::SharedState& s, std::vector<UiAction>& actions) {
  if (!target) return;
  // The target names the server by key and the record is looked up every frame, so a server that
  // has gone closes the card and leaves no stale pointer behind.
  const state::ServerState* server = s.find_server(target->server);
  if (!server) {
    target.reset();
    return;
  }
  const float k = fonts().scale();
  // Set every frame, level with the row's top and 10 points to its right: a row ending at x = 300
  // puts the card at 310 at scale 1.
  ImGui::SetNextWindowPos(ImVec2(target->anchor_max.x + 10 * k, target->anchor_min.y));
  bool close = false;
  // Stays an empty rectangle when the window isn't drawn. It then contains no point, and any click
  // outside the anchor closes the card.
  ImRect card;
  {
    StyleVars frame(ImGuiStyleVar_WindowPadding, ImVec2(16 * k, 16 * k));
    frame.push(ImGuiStyleVar_WindowRounding, 10 * k);
    StyleColours fill(ImGuiCol_WindowBg, rgb(kCardFill));
    // NoFocusOnAppearing leaves the keyboard focus where it was when the card opens.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav;
    if (WindowScope window("##profile-card", nullptr, flags); window) {
      const std::string user = target->user;
      profile_card_body(*server, user, pictures, s, actions, close);
      card = ImGui::GetCurrentWindow()->Rect();
      if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, "card:frame", card.Min, card.Max, 0, kCardFill, {}});
    }
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) close = true;
  // Tested after drawing because the card's rectangle is known only then. A click on the card or
  // on the row it belongs to keeps it open; a left or right click elsewhere closes it.
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool in_anchor = ImRect(target->anchor_min, target->anchor_max).Contains(mouse);
    if (!card.Contains(mouse) && !in_anchor) close = true;
  }
  if (close) target.reset();
}

}  // namespace tovra::app
