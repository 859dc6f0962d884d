/*
 * Draws a server's roles as selectable rows, each with a colour dot, a name and the number of
 * members holding it. The optional draft is the state shared with the caller: its id decides which
 * row is highlighted, and clicking a row replaces it with a fresh copy of that role.
 */
#include "app/toolkit/role_list.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app::dialogs {

std::string people_count(std::size_t n) { return n == 1 ? "1 person" : fmt::format("{} people", n); }

std::size_t role_holders(const state::ServerState& server, std::int64_t role) {
  // Scans every member and their roles, and role_list calls it for each row on each draw, so the
  // cost grows with roles times members.
  return static_cast<std::size_t>(std::count_if(server.members.begin(), server.members.end(), [&](const auto& e) {
    return std::find(e.second.roles.begin(), e.second.roles.end(), role) != e.second.roles.end();
  }));
}

RoleDraft draft_of(const RoleDef& r) {
  // The values are matched to RoleDraft's fields by position, so the order here must follow that
  // struct. The packed colour is split into bytes: 0x3366cc becomes 51, 102 and 204.
  return {r.name,
          r.id,
          r.perms,
          r.hoist,
          static_cast<std::uint8_t>((r.color >> 16) & 0xff),
          static_cast<std::uint8_t>((r.color >> 8) & 0xff),
          static_cast<std::uint8_t>(r.color & 0xff)};
}

void role_list(const state::ServerState& server, std::optional<RoleDraft>& draft) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  if (server.roles.empty()) {
    ImGui::Dummy(draw_text(l, ImGui::GetCursorScreenPos(), kBodyText, colour::kSecondaryText, "No roles yet."));
    return;
  }
  for (const RoleDef& r : server.roles) {
    // Folds the high half of the id into the low half, so that ids differing only above 32 bits
    // still get distinct widget IDs: 0x100000002 gives 3, while 2 gives 2.
    IdScope id(static_cast<int>(r.id ^ (r.id >> 32)));
    const bool selected = draft && draft->id == r.id;
    // Taken before the selectable, which moves the cursor; the dot and texts are then painted over
    // the row from this corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const bool clicked = ImGui::Selectable("##role", selected, 0, ImVec2(width, 34 * k));
    const ImVec2 min = at, max(at.x + width, ImGui::GetItemRectMax().y);
    const float cy = (min.y + max.y) / 2;
    // A colour of 0 counts as unset and gets the secondary text colour.
    const std::uint32_t dot = r.color ? r.color & 0xffffff : colour::kSecondaryText;
    l->AddCircleFilled(ImVec2(min.x + 14 * k, cy), 6 * k, rgb(dot));
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "role:dot:" + r.name, ImVec2(min.x + 8 * k, cy - 6 * k),
                        ImVec2(min.x + 20 * k, cy + 6 * k), 0, dot, {}});
    const TextStyle name_style{13.5f, Family::Bold}, count_style{12, Family::Proportional};
    draw_text(l, ImVec2(min.x + 28 * k, cy - measure_text(name_style, r.name).y / 2), name_style, colour::kText, r.name);
    const std::string count = people_count(role_holders(server, r.id));
    const ImVec2 cs = measure_text(count_style, count);
    // Right-aligned: the measured width is subtracted so that the count ends 10 scaled units
    // before the row's edge.
    draw_text(l, ImVec2(max.x - 10 * k - cs.x, cy - cs.y / 2), count_style, colour::kMutedText, count);
    // Overwrites the draft even when its own row is clicked, dropping changes made to it. The
    // highlight was chosen above, so it moves on the next draw.
    if (clicked) draft = draft_of(r);
  }
}

}  // namespace tovra::app::dialogs
