#include "app/side/server_rail.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/side/channel_menus.h"
#include "app/side/dm_lists.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/logo/logo.h"
#include "app/toolkit/menu_entries.h"
#include "app/ui/picture_lookups.h"
#include "app/base/text_case.h"
#include "app/toolkit/theme.h"
#include "app/side/update_banner.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kRing = 0x15110f;
constexpr std::uint32_t kPill = 0xeee6df;
constexpr std::uint32_t kAccentFill = 0xff7a3d;
constexpr std::uint32_t kIdle = 0x2f2823;
constexpr std::uint32_t kHover = 0x3a312b;
constexpr float kItem = 48;

bool is_dm_channel(const state::ServerState& server, std::int64_t id) {
  return std::any_of(server.dms.begin(), server.dms.end(), [&](const Dm& d) { return d.id == id; });
}

std::uint32_t unread_count(const state::ServerState& server, std::int64_t channel) {
  const auto it = server.mentions.find(channel);
  return it == server.mentions.end() ? 0 : it->second;
}

void note(std::string role, ImVec2 min, ImVec2 max, std::uint32_t colour) {
  if (DrawRecord::enabled()) DrawRecord::note({DrawnItem::Kind::Rect, std::move(role), min, max, 0, colour, {}});
}

void circle(ImDrawList* l, ImVec2 c, float r, std::uint32_t colour, std::string_view role) {
  l->AddCircleFilled(c, r, rgb(colour), 24);
  note(std::string(role), ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), colour);
}

// An item of the rail: a 48-point square at the cursor, centred in the rail.
struct Item {
  ImVec2 min, max;
  ClickResponse r;
};
Item rail_item(const char* id) {
  const float k = fonts().scale();
  const float left = ImGui::GetWindowPos().x + (ImGui::GetWindowWidth() - kItem * k) / 2;
  const ImVec2 min(left, ImGui::GetCursorScreenPos().y), max(left + kItem * k, min.y + kItem * k);
  ImGui::SetCursorScreenPos(min);
  return {min, max, click_sense(ImGui::GetID(id), min, max)};
}

void pill(const Item& it, float height) {
  if (height <= 0) return;
  const float k = fonts().scale();
  const float x = ImGui::GetWindowPos().x, cy = (it.min.y + it.max.y) / 2;
  fill_rect(ImGui::GetWindowDrawList(), ImVec2(x, cy - height * k / 2), ImVec2(x + 4 * k, cy + height * k / 2), kPill,
            2 * k, "rail:pill");
}

void badge(const Item& it, std::uint64_t count) {
  if (count == 0) return;
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const ImVec2 c(it.max.x - 6 * k, it.max.y - 6 * k);
  circle(l, c, 9 * k, kRing, "rail:badge-ring");
  circle(l, c, 7.5f * k, colour::kRed, "rail:badge");
  const std::string text = capped_count(count);
  const TextStyle style{10, Family::Bold};
  const ImVec2 size = measure_text(style, text);
  draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0xffffff, text);
}

void home_button(NavState& nav, const state::SharedState& s) {
  const float k = fonts().scale();
  const Item it = rail_item("rail-home");
  const bool open = nav.home_view;
  ImDrawList* l = ImGui::GetWindowDrawList();
  const std::uint32_t fill = open ? 0x4a3022 : it.r.hovered ? kHover : 0x241d19;
  fill_rect(l, it.min, it.max, fill, (open || it.r.hovered ? 16 : 24) * k, "rail:home");
  icons::paint_logo(l, ImVec2(it.min.x + 10 * k, it.min.y + 10 * k), ImVec2(it.max.x - 10 * k, it.max.y - 10 * k), k);
  pill(it, open ? 40 : it.r.hovered ? 20 : 0);
  badge(it, home_badge_count(s));
  if (it.r.hovered) tooltip("Direct messages");
  if (it.r.clicked) nav.home_view = true;
}

void bubble(NavState& nav, const PictureSource& pictures, const UnreadBubble& b) {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(0, 8 * k - ImGui::GetStyle().ItemSpacing.y));
  const Item it = [&] {
    IdScope id(b.server->key);
    return rail_item(fmt::format("bubble-{}", b.dm->id).c_str());
  }();
  const std::string name = b.server->display_name(b.dm->with);
  std::optional<ImTextureID> picture;
  if (auto t = member_avatar_texture(pictures, *b.server, b.dm->with)) picture = t->id;
  const ImVec2 c((it.min.x + it.max.x) / 2, (it.min.y + it.max.y) / 2);
  paint_avatar(ImGui::GetWindowDrawList(), b.dm->with, name, false, c, 24 * k, kRing, picture);
  note("rail:bubble:" + b.dm->with, it.min, it.max, 0);
  pill(it, it.r.hovered ? 20 : 8);
  badge(it, b.count);
  if (it.r.hovered) {
    tooltip(fmt::format("{}: {} unread message{}", name, b.count, b.count == 1 ? "" : "s"));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (it.r.clicked) {
    nav.home_view = true;
    nav.open_dm = std::pair(b.server->key, b.dm->id);
  }
}

void server_button(NavState& nav, CallViewState& call_view, DialogState& dialogs, const PictureSource& pictures,
                   const state::SharedState& s, const state::ServerState& server, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  IdScope id(server.key);
  const Item it = rail_item("server");
  ImDrawList* l = ImGui::GetWindowDrawList();
  const bool selected = !nav.home_view && nav.selected_server == server.key;
  const float rounding = (selected || it.r.hovered ? 16 : 24) * k;
  if (auto icon = server_icon_texture(pictures, server)) {
    l->AddImageRounded(icon->id, it.min, it.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, rounding);
    note("rail:icon:" + server.key, it.min, it.max, 0);
  } else {
    const std::uint32_t fill = selected ? kAccentFill : it.r.hovered ? kHover : kIdle;
    fill_rect(l, it.min, it.max, fill, rounding, "rail:server:" + server.key);
    const std::string initials = server_initials(server.name);
    const TextStyle style{15, Family::Bold};
    const ImVec2 size = measure_text(style, initials);
    draw_text(l, ImVec2((it.min.x + it.max.x - size.x) / 2, (it.min.y + it.max.y - size.y) / 2), style,
              selected ? 0x1b1411 : colour::kText, initials);
  }
  pill(it, server_pill(selected, it.r.hovered, server_has_unread(server)));
  badge(it, server_badge_count(server));
  if (const auto mark = connection_mark(server.status)) {
    const ImVec2 c(it.max.x - 6 * k, it.min.y + 6 * k);
    circle(l, c, 6 * k, kRing, "rail:mark-ring");
    circle(l, c, 4 * k, *mark, "rail:mark:" + server.key);
  }
  if (it.r.hovered) tooltip(server.name);
  if (it.r.clicked) select_rail_server(nav, call_view, s, server.key);
  const bool muted = s.muted_servers.contains(server.key);
  const bool settings = settings_tab(server, false).has_value();
  context_menu("server-menu", it.r.secondary_clicked, [&] {
    return server_menu(actions, server.key, server.name, settings, muted, dialogs.dialog);
  });
  ImGui::Dummy(ImVec2(0, 8 * k - ImGui::GetStyle().ItemSpacing.y));
}

void add_server_button(DialogState& dialogs) {
  const float k = fonts().scale();
  const Item it = rail_item("rail-add");
  ImDrawList* l = ImGui::GetWindowDrawList();
  fill_rect(l, it.min, it.max, it.r.hovered ? kAccentFill : kIdle, (it.r.hovered ? 16 : 24) * k, "rail:add");
  const ImVec2 c((it.min.x + it.max.x) / 2, (it.min.y + it.max.y) / 2);
  const float half = 0.64f * (kItem - 24) * k / 2;
  const ImU32 stroke = rgb(it.r.hovered ? kRing : kAccentFill);
  l->AddLine(ImVec2(c.x - half, c.y), ImVec2(c.x + half, c.y), stroke, 2.5f * k);
  l->AddLine(ImVec2(c.x, c.y - half), ImVec2(c.x, c.y + half), stroke, 2.5f * k);
  if (it.r.hovered) tooltip("Add a server");
  if (it.r.clicked) dialogs.open_dialog(modal::AddServer{});
}

}  // namespace

std::uint64_t home_badge_count(const state::SharedState& s) {
  std::uint64_t n = 0;
  for (const state::ServerState& server : s.servers)
    for (const Dm& d : server.dms) n += unread_count(server, d.id);
  for (const auto& [user, kind] : s.relations_list())
    if (kind == RelationKind::Incoming) ++n;
  return n;
}

std::vector<UnreadBubble> unread_bubbles(const state::SharedState& s) {
  std::vector<UnreadBubble> out;
  for (const state::ServerState& server : s.servers)
    for (const Dm& d : server.dms) {
      if (out.size() == 5) return out;
      const std::uint32_t n = unread_count(server, d.id);
      if (n == 0 || s.muted_channels.contains({server.key, d.id}) || s.blocked.contains(d.with)) continue;
      out.push_back({&server, &d, n});
    }
  return out;
}

std::string server_initials(std::string_view name) {
  std::string out;
  int words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < name.size() && words < 2;) {
    const std::size_t start = pos;
    const std::optional<char32_t> cp = text::decode_utf8(name, pos);
    if (!cp) {
      ++pos;  // a broken byte is no character of a word
      continue;
    }
    if (text::is_white_space(*cp)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      out += name.substr(start, pos - start);
      ++words;
      in_word = true;
    }
  }
  return upper_case(out);
}

std::uint64_t server_badge_count(const state::ServerState& server) {
  std::uint64_t n = 0;
  for (const auto& [id, count] : server.mentions)
    if (!is_dm_channel(server, id)) n += count;
  return n;
}

bool server_has_unread(const state::ServerState& server) {
  return std::any_of(server.unread.begin(), server.unread.end(),
                     [&](std::int64_t id) { return !is_dm_channel(server, id); });
}

float server_pill(bool selected, bool hovered, bool unread) {
  return selected ? 40.0f : hovered ? 20.0f : unread ? 8.0f : 0.0f;
}

std::optional<std::uint32_t> connection_mark(const state::ConnStatus& status) {
  switch (status.state) {
    case state::ConnState::Connected: return std::nullopt;
    case state::ConnState::Failed: return colour::kRed;
    default: return colour::kMutedText;
  }
}

void select_rail_server(NavState& nav, CallViewState& call_view, const state::SharedState& s, const std::string& key) {
  nav.home_view = false;
  nav.select_server(key);
  if (!(s.voice && s.voice->server == key)) call_view.stage_open = false;
}

void server_rail(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                 const state::SharedState& s, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x, ImGui::GetWindowPos().y + 12 * k));
  // The rail changes navigation, the stage's visibility and the dialog; the
  // update button alone needs the App (its state and repaints).
  const PictureSource pictures = ctx.pictures();
  home_button(nav, s);
  for (const UnreadBubble& b : unread_bubbles(s)) bubble(nav, pictures, b);
  const float gap = ImGui::GetStyle().ItemSpacing.y;
  ImGui::Dummy(ImVec2(0, std::max(0.0f, 6 * k - gap)));
  {
    const float left = ImGui::GetWindowPos().x + (ImGui::GetWindowWidth() - 32 * k) / 2;
    const ImVec2 min(left, ImGui::GetCursorScreenPos().y);
    fill_rect(ImGui::GetWindowDrawList(), min, ImVec2(min.x + 32 * k, min.y + 2 * k), colour::kLine, 1 * k,
              "rail:separator");
    ImGui::Dummy(ImVec2(0, 2 * k));
  }
  ImGui::Dummy(ImVec2(0, std::max(0.0f, 6 * k - 2 * gap)));
  // The update button, centred like the rest.
  const float left = (ImGui::GetWindowWidth() - update::kButtonSize * k) / 2;
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + left, ImGui::GetCursorScreenPos().y));
  update::banner(ctx);
  for (const state::ServerState& server : s.servers)
    server_button(nav, call_view, dialog_state, pictures, s, server, actions);
  add_server_button(dialog_state);
}

}  // namespace tovra::app
