/*
 * Edits a server's roles in two columns: a list to pick from on the left, a form for the picked
 * role on the right. The picked role is copied into a RoleDraft owned by the caller, the form
 * changes that draft, and nothing reaches the server until a button queues an action. What the
 * viewer may do limits the form twice: a role they can't manage makes all of it inert, and a
 * permission they lack can't be toggled.
 */
#include "app/dialogs/role_editor.h"

#include <imgui.h>

#include <algorithm>

#include "app/ui/dialog_state.h"
#include "app/ui/dialog_widgets.h"
#include "app/ui/dialogs.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"

namespace tovra::app::dialogs {

// Listed in display order, not bit order. Together the eight bits make 0xff, the value
// own_role_bits gives to someone who holds them all.
const PermissionRow kPermissionRows[8] = {
    {"Manage channels", 0x01, "Create, rename and delete channels."},
    {"Manage messages", 0x08, "Delete other people's messages."},
    {"Kick members", 0x02, "Remove people (they can come back with an invite)."},
    {"Ban members", 0x04, "Remove people for good."},
    {"Manage roles", 0x10, "Create and edit roles, and give people roles below their own highest role."},
    {"Manage server", 0x20, "Rename the server and change its description."},
    {"Mention @everyone", 0x40, "Ping the whole server with @everyone or @here."},
    {"Manage emoji", 0x80, "Upload and remove the server's own emoji."},
};

// Without a known own member there are no permissions, and a rank other than plain Member has all
// eight. A plain member gets the union of their roles: 0x01 from one and 0x08 from another make
// 0x09.
std::uint64_t own_role_bits(const state::ServerState& server) {
  if (!server.me) return 0;
  if (server.me->role != MemberRole::Member) return 0xff;
  std::uint64_t bits = 0;
  for (const RoleDef& r : server.roles)
    if (std::find(server.me->roles.begin(), server.me->roles.end(), r.id) != server.me->roles.end()) bits |= r.perms;
  return bits;
}

// Packs as 0xRRGGBB: red 0x99, green 0xaa and blue 0xb5 give 0x99aab5.
std::uint32_t draft_colour(const RoleDraft& d) {
  return (std::uint32_t{d.red} << 16) | (std::uint32_t{d.green} << 8) | d.blue;
}

// Needs a name that isn't blank and at least one real difference. The name is compared trimmed, so
// an added space is no change, and the stored colour is cut to 24 bits because a draft has just
// the three channels.
bool role_savable(const RoleDraft& d, const RoleDef& role) {
  const std::string name = trimmed(d.name);
  if (name.empty()) return false;
  return name != role.name || draft_colour(d) != (role.color & 0xffffff) || d.perms != role.perms ||
         d.hoist != role.hoist;
}

namespace {

constexpr TextStyle kSmallHint{11.5f, Family::Proportional};

// Greys out what is drawn while it lives, hand-drawn labels, swatches and
// buttons included (the toolkit's disabled look reaches only its own
// widgets, so it is turned off inside). Apart from the look, the caller's
// BeginDisabled keeps the widgets inert.
class Greyed {
 public:
  // Remembers how many vertices the window's list holds, so the destructor can tell what was added
  // since. The list is that of the current window; what a child window draws goes elsewhere and
  // isn't faded.
  explicit Greyed(bool on) : list_(on ? ImGui::GetWindowDrawList() : nullptr) {
    if (!list_) return;
    start_ = list_->VtxBuffer.Size;
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  }
  ~Greyed() {
    if (!list_) return;
    ImGui::PopStyleVar();
    // Scales the alpha of the vertices added during the lifetime and keeps their colours: an
    // opaque 255 becomes 255 * 0.45 + 0.5, cut to 115.
    for (int i = start_; i < list_->VtxBuffer.Size; ++i) {
      ImU32& c = list_->VtxBuffer[i].col;
      const ImU32 a = (c >> IM_COL32_A_SHIFT) & 0xff;
      c = (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a * kAlpha + 0.5f) << IM_COL32_A_SHIFT);
    }
  }
  // A copy would pop the style variable a second time and fade the same vertices twice.
  Greyed(const Greyed&) = delete;
  Greyed& operator=(const Greyed&) = delete;

 private:
  static constexpr float kAlpha = 0.45f;
  ImDrawList* list_;
  int start_ = 0;
};

void form(RoleDraft& d, const RoleDef& role, const state::ServerState& server, std::uint64_t own_bits, float width,
          bool inert, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  section_label("Name");
  text_box("role-name", d.name, "", width, kRoleNameChars);
  note_item("field:role-name");
  section_label("Color");
  float rgb_f[3] = {d.red / 255.0f, d.green / 255.0f, d.blue / 255.0f};
  // The bytes change only on an edit. Adding 0.5 before the cut rounds to the nearest value, so
  // 153 goes out as 0.6 and comes back as 153 rather than drifting down.
  if (ImGui::ColorEdit3("##role-colour", rgb_f, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
    d.red = static_cast<std::uint8_t>(std::clamp(rgb_f[0], 0.0f, 1.0f) * 255 + 0.5f);
    d.green = static_cast<std::uint8_t>(std::clamp(rgb_f[1], 0.0f, 1.0f) * 255 + 0.5f);
    d.blue = static_cast<std::uint8_t>(std::clamp(rgb_f[2], 0.0f, 1.0f) * 255 + 0.5f);
  }
  for (std::uint32_t c : kRoleSwatches) {
    ImGui::SameLine(0, 6 * k);
    // The swatches share one label, so the colour itself serves as the id; this needs the colours
    // in kRoleSwatches to differ.
    IdScope id(static_cast<int>(c));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end(at.x + 18 * k, at.y + 18 * k);
    if (ImGui::InvisibleButton("swatch", ImVec2(18 * k, 18 * k))) {
      // The casts keep the low byte: 0x99aab5 shifted by 8 is 0x99aa, which leaves 0xaa for green.
      d.red = static_cast<std::uint8_t>(c >> 16);
      d.green = static_cast<std::uint8_t>(c >> 8);
      d.blue = static_cast<std::uint8_t>(c);
    }
    fill_rect(ImGui::GetWindowDrawList(), at, end, c, 4 * k, "swatch");
  }
  space(6);
  checkbox("role-hoist", d.hoist, "Show members with this role separately in the member list");
  section_label("Permissions");
  for (const PermissionRow& p : kPermissionRows) {
    const bool allowed = (own_bits & p.bit) != 0;
    bool on = (d.perms & p.bit) != 0;
    {
      // Fading twice would leave 0.45 * 0.45, about a fifth of the alpha.
      Greyed look(!allowed && !inert);  // an inert form is greyed as a whole
      DisabledScope disabled(!allowed);
      // A click changes a single bit, so unticking 0x08 in 0x09 leaves 0x01. Permissions the
      // viewer lacks stay in the draft as they were and are saved unchanged.
      if (checkbox(p.name, on, p.name)) d.perms = on ? d.perms | p.bit : d.perms & ~p.bit;
    }
    note_item(std::string(allowed ? "permission:" : "permission-disabled:") + p.name);
    // ImGui reports no hover on disabled items by default, yet the disabled boxes are the ones
    // that need the explanation.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip(allowed ? p.help : "You can only give permissions you have yourself.");
  }
  label(kSmallHint, kHintColour, "Everyone can chat, react, join voice, share and create invites.");
  space(10);
  {
    ButtonRow row;
    row.place(primary_size("Save changes", ImVec2(0, 0)));
    if (primary("Save changes", ImVec2(0, 0), role_savable(d, role)))
      actions.push_back(action::UpdateRole{server.key, d.id, trimmed(d.name), draft_colour(d), d.perms, d.hoist, 0});
    row.place(plain_size("Move up"));
    // The moves send just the role and a direction, 1 for up and -1 for down, so unsaved edits in
    // the form don't go along. Save passes 0 there.
    if (plain("Move up")) actions.push_back(action::UpdateRole{server.key, d.id, {}, {}, {}, {}, 1});
    row.place(plain_size("Move down"));
    if (plain("Move down")) actions.push_back(action::UpdateRole{server.key, d.id, {}, {}, {}, {}, -1});
    row.place_right(primary_size("Delete", ImVec2(0, 0)));
    if (danger("Delete", ImVec2(0, 0))) actions.push_back(action::DeleteRole{server.key, d.id});
  }
  label(kSmallHint, kHintColour, "Give someone a role by right-clicking them in the member list.");
}

}  // namespace

void role_editor(std::optional<RoleDraft>& draft, const state::ServerState& server, std::vector<UiAction>& actions) {
  // A lookup to be repeated, not a pointer to keep, because role_list can change the draft between
  // two calls.
  const auto stored = [&]() -> const RoleDef* {
    if (!draft) return nullptr;
    for (const RoleDef& r : server.roles)
      if (r.id == draft->id) return &r;
    return nullptr;
  };
  // The role may have been deleted since the last frame. Dropping its draft here brings back the
  // "Pick a role" text instead of a form without a role.
  if (draft && !stored()) draft.reset();

  const float k = fonts().scale();
  // Columns of the dialog's fixed width: sized by what is left of the
  // window, the dialog would only ever grow.
  const float half = (current_width() - 12 * k) / 2;
  {
    // Makes the left column a single item, so SameLine can set the right column beside all of it.
    GroupScope group;
    {
      TextWrapScope wrap(ImGui::GetCursorPosX() + half);
      wrapped(kHintText, kHintColour,
              "Roles are listed highest first. People get every permission of every role they have; colors and "
              "groups come from their highest role.",
              half);
    }
    space(6);
    if (primary("Create role", ImVec2(0, 0)))
      actions.push_back(action::CreateRole{server.key, "new role", 0x99aab5, 0, false});
    space(6);
    // 38 a role plus 8, capped at 380, with a floor of 30 below: at scale 1, 3 roles give 122, 10
    // would give 388 and get 380, and none get 30.
    const float list_height = std::min(static_cast<float>(server.roles.size()) * 38 * k + 8 * k, 380 * k);
    if (ChildScope list("role-list", ImVec2(half, std::max(list_height, 30 * k))); list) role_list(server, draft);
  }

  ImGui::SameLine(0, 12 * k);
  GroupScope group;
  ItemWidthScope width(half);
  if (!draft) {
    space(30);
    label(kBodyText, kMutedColour, "Pick a role to edit it.");
  } else {
    // Relies on the draft naming a role in server.roles, so role_list must pick from that list.
    const RoleDef& role = *stored();
    const bool manageable = server.can_manage_role(role);
    if (!manageable)
      wrapped(kHintText, kErrorColour, "This role is at or above your own highest role, so you can't change it.", half);
    // Must come before the DisabledScope: the disabled alpha has to be set when disabling begins,
    // and the two are undone in reverse order.
    Greyed look(!manageable);
    // Disabled widgets never click, so an inert form pushes nothing.
    DisabledScope disabled(!manageable);
    form(*draft, role, server, own_role_bits(server), half, !manageable, actions);
  }
}

}  // namespace tovra::app::dialogs
