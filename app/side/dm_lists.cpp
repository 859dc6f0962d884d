/*
 * Draws the rows of the home view with Dear ImGui: the left column's Friends entry and
 * conversations, and the friends page's people with their buttons. Each row claims a rectangle at
 * the cursor, paints over it in points scaled by `k`, then turns a click into a change of `nav` or
 * a pushed UiAction; the shared state is only read. Small functions without drawing decide which
 * conversations appear, which server carries a new message and how a relation reads. Rows hold
 * pointers into the shared state, so they must not outlive the read lock.
 */
#include "app/side/dm_lists.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/nav_state.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/side/row_menus.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app {
namespace {

// Plain hex colours: fill_rect, draw_text and DrawRecord take them as they are, while direct
// ImDrawList calls need them passed through rgb() first.
constexpr std::uint32_t kActiveFill = 0x3a312b;
constexpr std::uint32_t kRowHover = 0x2a231f;
constexpr std::uint32_t kGreen = 0x6cc070;

bool has_feature(const state::ServerState& server, std::string_view f) {
  return std::find(server.features.begin(), server.features.end(), f) != server.features.end();
}
// Asked by dm_row before the green dot and by message_server for its route, so neither relies on a
// server that is not in the Connected state.
bool connected(const state::ServerState& server) { return server.status.state == state::ConnState::Connected; }

// `c` is the centre. The radius stays 8.5 points whatever the number, which works because
// capped_count never yields more than two digits.
void round_badge(ImDrawList* l, ImVec2 c, std::uint64_t n, float k, std::string role) {
  l->AddCircleFilled(c, 8.5f * k, rgb(colour::kRed));
  // The circle goes straight to the draw list, so it is noted here by hand, as its bounding square
  // of 17 points a side.
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, std::move(role), ImVec2(c.x - 8.5f * k, c.y - 8.5f * k),
                      ImVec2(c.x + 8.5f * k, c.y + 8.5f * k), 0, colour::kRed, {}});
  const TextStyle style{10.5f, Family::Bold};
  const std::string text = capped_count(n);
  const ImVec2 size = measure_text(style, text);
  draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0xffffff, text);
}

void friends_row(NavState& nav, const state::SharedState& s, std::vector<UiAction>& actions, float k) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x - 16 * k, at.y + 42 * k);
  const ClickResponse r = click_sense(ImGui::GetID("friends"), min, max);
  // The painted bounds leave 8 points free on both sides: with 240 points available the row is 224
  // wide and is painted from 8 to 232.
  const ImVec2 vmin(min.x + 8 * k, min.y), vmax(max.x + 8 * k, max.y);
  ImDrawList* l = ImGui::GetWindowDrawList();
  // No open conversation means the friends page is showing, so that alone marks this row as the
  // current one.
  if (!nav.open_dm)
    fill_rect(l, vmin, vmax, kActiveFill, 6 * k, "friends:active");
  else if (r.hovered)
    fill_rect(l, vmin, vmax, kRowHover, 6 * k, "friends:hover");
  const float cy = (min.y + max.y) / 2;
  const ImVec2 gc(vmin.x + 22 * k, cy);
  icons::people(l, ImVec2(gc.x - 10 * k, gc.y - 10 * k), ImVec2(gc.x + 10 * k, gc.y + 10 * k), rgb(colour::kText));
  const TextStyle style{14.5f, Family::Bold};
  draw_text(l, ImVec2(vmin.x + 48 * k, cy - measure_text(style, "Friends").y / 2), style, colour::kText, "Friends");
  const auto relations = s.relations_list();
  // Only requests waiting for the user's own answer count; outgoing ones leave the badge off.
  const auto waiting = static_cast<std::uint64_t>(std::count_if(
      relations.begin(), relations.end(), [](const auto& e) { return e.second == RelationKind::Incoming; }));
  if (waiting > 0) round_badge(l, ImVec2(vmax.x - 16 * k, cy), waiting, k, "friends:badge");
  // Handled after painting, so this row's highlight follows on the next frame. ClearView is pushed
  // on every click, also when no conversation was open.
  if (r.clicked) {
    nav.open_dm = std::nullopt;
    actions.push_back(action::ClearView{});
  }
}

// `row` must point at a live server and conversation, as both pointers are dereferenced unchecked.
// `several` adds the server's name as a second line.
void dm_row(NavState& nav, const PictureSource& pictures, const state::SharedState& s, const DmRow& row, bool several, std::vector<UiAction>& actions,
            float k) {
  const state::ServerState& server = *row.server;
  const Dm& dm = *row.dm;
  IdScope server_id(server.key);
  // ImGui ids take an int, so the upper half of the 64-bit id is folded into the lower: 5 stays 5,
  // and 4294967301 (2^32 + 5) becomes 5 ^ 1 = 4. The server key is pushed first, which keeps equal
  // ids on two servers apart.
  IdScope dm_id(static_cast<int>(dm.id ^ (dm.id >> 32)));
  // Both the server key and the id must match, because a conversation is identified by the pair.
  const bool selected = nav.open_dm && nav.open_dm->first == server.key && nav.open_dm->second == dm.id;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x - 16 * k, at.y + 44 * k);
  const ClickResponse r = click_sense(ImGui::GetID("dm"), min, max);
  const ImVec2 vmin(min.x + 8 * k, min.y), vmax(max.x + 8 * k, max.y);
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (selected)
    fill_rect(l, vmin, vmax, kActiveFill, 6 * k, "dm:selected");
  else if (r.hovered)
    fill_rect(l, vmin, vmax, kRowHover, 6 * k, "dm:hover");
  const float cy = (min.y + max.y) / 2;
  const std::string name = server.display_name(dm.with);
  const ImVec2 avatar(vmin.x + 22 * k, cy);
  std::optional<ImTextureID> picture;
  if (auto t = member_avatar_texture(pictures, server, dm.with)) picture = t->id;
  paint_avatar(l, dm.with, name, false, avatar, 16 * k, colour::kSidePanel, picture);
  const Member* m = server.member(dm.with);
  // The other person may have no member entry, hence the null test before `online` is read.
  if (m && m->online && connected(server)) {
    const ImVec2 dot(avatar.x + 12 * k, avatar.y + 12 * k);
    // The larger disc in the panel's colour goes first; the 4-point green one on top leaves a
    // 2-point ring that separates the dot from the avatar.
    l->AddCircleFilled(dot, 6 * k, rgb(colour::kSidePanel));
    l->AddCircleFilled(dot, 4 * k, rgb(kGreen));
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "dm:online:" + dm.with, ImVec2(dot.x - 4 * k, dot.y - 4 * k),
                        ImVec2(dot.x + 4 * k, dot.y + 4 * k), 0, kGreen, {}});
  }
  // The state is const and a conversation without mentions may have no entry, so a lookup that
  // finds nothing counts as 0.
  const auto mit = server.mentions.find(dm.id);
  const std::uint32_t mentions = mit == server.mentions.end() ? 0 : mit->second;
  const std::uint32_t name_colour = mentions > 0 || selected ? colour::kText : colour::kSecondaryText;
  const TextStyle style{14, Family::Bold};
  const ImVec2 size = measure_text(style, name);
  // The same person can have a conversation on more than one server, and the server's name tells
  // those rows apart. The name moves up 7 points from the middle to make room for it.
  if (several) {
    draw_text(l, ImVec2(vmin.x + 48 * k, cy - 7 * k - size.y / 2), style, name_colour, name);
    const TextStyle small{11.5f, Family::Proportional};
    draw_text(l, ImVec2(vmin.x + 48 * k, cy + 9 * k - measure_text(small, server.name).y / 2), small,
              colour::kMutedText, server.name);
  } else {
    draw_text(l, ImVec2(vmin.x + 48 * k, cy - size.y / 2), style, name_colour, name);
  }
  if (mentions > 0) round_badge(l, ImVec2(vmax.x - 16 * k, cy), mentions, k, "dm:badge:" + dm.with);
  // Opening a conversation only changes `nav`; no action is pushed here. Rows later in the same
  // pass already compare against the new selection.
  if (r.clicked) nav.open_dm = std::pair(server.key, dm.id);
  conversation_menu(r.secondary_clicked, s.is_muted(server.key, dm.id), s, server.key, dm.id, dm.with, actions);
}

// The shared frame of a friends-page row; returns the right-side controls'
// rectangle and whether the row was secondary-clicked.
struct PersonRow {
  // The left edge here is the row's own, so nothing in this rectangle keeps controls clear of the
  // name; RightToLeft uses only its right edge, top and bottom.
  ImVec2 controls_min, controls_max;
  bool secondary = false;
};
// `server` may be null, which leaves the avatar without a picture. `online` is drawn as given, so
// the caller decides what counts as online.
PersonRow person_row(const PictureSource& pictures, const std::string& user, const std::string& name, const std::string& status,
                     const state::ServerState* server, bool online, float k) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 min = at, max(at.x + ImGui::GetContentRegionAvail().x, at.y + 58 * k);
  // The row senses the pointer and secondary clicks only: its buttons, added
  // after it, take the primary ones.
  ImGui::ItemSize(ImRect(min, max));
  ImGui::ItemAdd(ImRect(min, max), ImGui::GetID("person"));
  // The flag lets the row count as hovered while one of its own buttons is held down; without it
  // the highlight would drop out during the press.
  const bool hovered = ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool secondary = hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  ImDrawList* l = ImGui::GetWindowDrawList();
  l->AddLine(min, ImVec2(max.x, min.y), rgb(colour::kLine), 1 * k);
  if (hovered) fill_rect(l, ImVec2(min.x, min.y + 2 * k), ImVec2(max.x, max.y - 2 * k), kRowHover, 8 * k, "person:hover");
  const float cy = (min.y + max.y) / 2;
  const ImVec2 avatar(min.x + 26 * k, cy);
  std::optional<ImTextureID> picture;
  if (server)
    if (auto t = member_avatar_texture(pictures, *server, user)) picture = t->id;
  paint_avatar(l, user, name, false, avatar, 18 * k, colour::kConversation, picture);
  if (online) {
    const ImVec2 dot(avatar.x + 13 * k, avatar.y + 13 * k);
    l->AddCircleFilled(dot, 6 * k, rgb(colour::kConversation));
    l->AddCircleFilled(dot, 4 * k, rgb(kGreen));
  }
  const TextStyle name_style{15, Family::Bold}, status_style{12.5f, Family::Proportional};
  draw_text(l, ImVec2(min.x + 56 * k, cy - 8 * k - measure_text(name_style, name).y / 2), name_style, colour::kText,
            name);
  draw_text(l, ImVec2(min.x + 56 * k, cy + 10 * k - measure_text(status_style, status).y / 2), status_style,
            colour::kSecondaryText, status);
  // The 58-point row is inset by 10 at top and bottom, giving controls a band 38 points high that
  // ends 12 points before the right edge.
  return {ImVec2(min.x, min.y + 10 * k), ImVec2(max.x - 12 * k, max.y - 10 * k), secondary};
}

// Right-to-left controls: each call places one left of the previous.
class RightToLeft {
 public:
  // `x_` starts at the right edge and is afterwards the right limit for the next control, so the
  // first control added ends up rightmost.
  RightToLeft(ImVec2 min, ImVec2 max, float k) : x_(max.x), top_(min.y), bottom_(max.y), k_(k) {}
  bool plain(std::string_view label, bool enabled = true) {
    const ImVec2 size = plain_button_size(label);
    place(size);
    bool clicked = false;
    {
      // The scope covers the button alone. The result is also combined with `enabled`, so a
      // disabled button never reports a click.
      DisabledScope disabled(!enabled);
      clicked = plain_button(label).clicked;
    }
    return clicked && enabled;
  }
  bool primary(std::string_view label, bool enabled = true) {
    // The button's size must be known before it is added, because placing it from the right needs
    // the width.
    const FilledButton b = primary_button(label);
    const ImVec2 size = b.size();
    place(size);
    bool clicked = false;
    {
      DisabledScope disabled(!enabled);
      clicked = b.add().clicked;
    }
    return clicked && enabled;
  }
  void label(std::string_view text, std::uint32_t colour) {
    const ImVec2 size = measure_text(kBodyText, text);
    place(size);
    // The Dummy takes the size draw_text returns, so the label occupies space as an ImGui item
    // like the buttons do.
    ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), kBodyText, colour, text));
  }

 private:
  void place(ImVec2 size) {
    // With the limit at 588 and a control 80 wide at scale 1, the control starts at 508 and the
    // next one must end at 500. Height is centred in the band.
    x_ -= size.x;
    ImGui::SetCursorScreenPos(ImVec2(x_, (top_ + bottom_ - size.y) / 2));
    x_ -= 8 * k_;
  }
  float x_, top_, bottom_, k_;
};

// Returns a pointer into `people`, or null for someone not in it; friend_rows then shows that
// person as offline and without a server.
const KnownPerson* find_person(const std::vector<KnownPerson>& people, const std::string& user) {
  for (const KnownPerson& p : people)
    if (p.user_id == user) return &p;
  return nullptr;
}

}  // namespace

std::string capped_count(std::uint64_t n) { return std::to_string(std::min<std::uint64_t>(n, 99)); }

std::optional<std::string> message_server(const state::SharedState& s, const std::string& user) {
  // The search for an existing conversation finishes over all servers before the second pass
  // starts. If the first server merely offers "dms" and the third already has a conversation with
  // the user, the third wins.
  for (const auto& server : s.servers)
    if (connected(server) &&
        std::any_of(server.dms.begin(), server.dms.end(), [&](const Dm& d) { return d.with == user; }))
      return server.key;
  for (const auto& server : s.servers)
    if (connected(server) && has_feature(server, "dms") && server.member(user)) return server.key;
  return std::nullopt;
}

// The result follows the order of the servers and of their conversations, without sorting. A
// conversation with no message yet appears only while selected, so that a newly opened one is
// visible.
std::vector<DmRow> dm_rows(const state::SharedState& s,
                           const std::optional<std::pair<std::string, std::int64_t>>& selected) {
  std::vector<DmRow> out;
  for (const auto& server : s.servers)
    for (const Dm& dm : server.dms)
      if (dm.last_message || (selected && selected->first == server.key && selected->second == dm.id))
        out.push_back({&server, &dm});
  return out;
}

bool dms_on_several_servers(const state::SharedState& s) {
  // Counts servers with any conversation, including those without messages that dm_rows leaves
  // out, so the second line can appear even when every listed row comes from one server.
  return std::count_if(s.servers.begin(), s.servers.end(), [](const auto& sv) { return !sv.dms.empty(); }) > 1;
}

std::string relation_status(RelationKind kind, bool online) {
  switch (kind) {
    // `online` matters for friends only; the other kinds read the same either way.
    case RelationKind::Friend: return online ? "Online" : "Offline";
    case RelationKind::Incoming: return "Incoming Friend Request";
    case RelationKind::Outgoing: return "Outgoing Friend Request";
    case RelationKind::Blocked: return "Blocked";
  }
  return {};
}

void dm_home_list(NavState& nav, const PictureSource& pictures, const state::SharedState& s, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(0, 8 * k));
  friends_row(nav, s, actions, k);
  ImGui::Dummy(ImVec2(0, 12 * k));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImVec2(at.x + 16 * k, at.y), {11.5f, Family::Bold},
                         colour::kMutedText, "DIRECT MESSAGES"));
  ImGui::Dummy(ImVec2(0, 4 * k));
  // Read after friends_row, which may just have cleared `open_dm`: a conversation without messages
  // then leaves the list in the same frame. The list is fixed before the loop, so a click in
  // dm_row does not alter it.
  const auto rows = dm_rows(s, nav.open_dm);
  const bool several = dms_on_several_servers(s);
  for (const DmRow& row : rows) dm_row(nav, pictures, s, row, several, actions, k);
  if (rows.empty()) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), ImVec2(p.x + 16 * k, p.y), {12.5f, Family::Proportional},
                           colour::kMutedText, "Message someone from Friends or a server's member list."));
  }
}

void friend_rows(const std::vector<RelationEntry>& entries, const std::vector<KnownPerson>& people,
                 const state::SharedState& s, const PictureSource& pictures, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  for (const auto& [user, kind] : entries) {
    // The button labels repeat in every row, so the user id is what makes their ImGui ids differ.
    IdScope id(user);
    const KnownPerson* p = find_person(people, user);
    // The first server in the person's list supplies the avatar. It stays null for someone unknown
    // or sharing none.
    const state::ServerState* server = p && !p->servers.empty() ? s.find_server(p->servers.front()) : nullptr;
    const bool online = p && p->online;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const PersonRow row = person_row(pictures, user, s.name_anywhere(user), relation_status(kind, online), server, online, k);
    // The controls below move the cursor back into the row, so the position under it is saved
    // first.
    const ImVec2 next = ImGui::GetCursorScreenPos();
    RightToLeft controls(row.controls_min, row.controls_max, k);
    bool more = false;
    switch (kind) {
      case RelationKind::Friend: {
        // Added first, so it sits at the right edge with "Message" to its left. It opens the same
        // menu as a secondary click.
        more = controls.plain("More");
        const auto via = message_server(s, user);
        // Without a connected server to carry the message the button is disabled; the last test
        // guards the dereference of `via`.
        if (controls.primary("Message", via.has_value()) && via) actions.push_back(action::OpenDm{*via, user});
        break;
      }
      case RelationKind::Incoming:
        // Ignoring an incoming request and cancelling an outgoing one push the same RemoveFriend
        // command.
        if (controls.plain("Ignore")) actions.push_back(action::RemoveFriend{user});
        if (controls.primary("Accept")) actions.push_back(action::AcceptFriend{user});
        break;
      case RelationKind::Outgoing:
        if (controls.plain("Cancel")) actions.push_back(action::RemoveFriend{user});
        break;
      case RelationKind::Blocked:
        if (controls.plain("Unblock")) actions.push_back(action::Unblock{user});
        break;
    }
    friend_menu(row.secondary || more, s, user, actions);
    // Returns to the left edge below the row. The empty Dummy submits an item there, since ImGui
    // expects one after the cursor is set by hand for the content size to count it.
    ImGui::SetCursorScreenPos(ImVec2(start.x, next.y));
    ImGui::Dummy(ImVec2(0, 0));
  }
}

void add_friend_rows(const std::vector<KnownPerson>& people, const state::SharedState& s, const PictureSource& pictures,
                     std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  for (const KnownPerson& p : people) {
    IdScope id(p.user_id);
    const state::ServerState* server = p.servers.empty() ? nullptr : s.find_server(p.servers.front());
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const PersonRow row = person_row(pictures, p.user_id, p.name, p.online ? "Online" : "Offline", server, p.online, k);
    const ImVec2 next = ImGui::GetCursorScreenPos();
    RightToLeft controls(row.controls_min, row.controls_max, k);
    // The relation comes from the shared state, which a click here does not change: after "Send
    // Friend Request" the row keeps its button until the state itself reports the request.
    const RelationState rel = s.relation_with(p.user_id);
    if (!rel) {
      if (controls.primary("Send Friend Request")) actions.push_back(action::AddFriend{p.user_id});
    } else {
      switch (*rel) {
        case RelationKind::Friend: controls.label("Friends", kGreen); break;
        case RelationKind::Incoming:
          if (controls.primary("Accept")) actions.push_back(action::AcceptFriend{p.user_id});
          break;
        case RelationKind::Outgoing: controls.label("Request sent", colour::kMutedText); break;
        case RelationKind::Blocked: controls.label("Blocked", colour::kRed); break;
      }
    }
    friend_menu(row.secondary, s, p.user_id, actions);
    ImGui::SetCursorScreenPos(ImVec2(start.x, next.y));
    ImGui::Dummy(ImVec2(0, 0));
  }
}

}  // namespace tovra::app
