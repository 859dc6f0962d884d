/*
 * Lays out the welcome page from top to bottom in one centred column and leads from it to creating
 * or joining a server. The name field edits a draft owned by the caller, and changed_name decides
 * whether that draft is worth sending. A name can go out when the field is left or when a button
 * is clicked, so both paths use that same check. The buttons only record their clicks while the
 * row is drawn; the dialogs are set up once the row is complete.
 */
#include "app/side/welcome_screen.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/logo/logo.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

// The layout cursor moved so that an item `width` pixels wide is centred.
void centre(float width) {
  // Only x changes. ImGui returns to the line start after an item, so this is called again before
  // each item placed this way. In a window 1000 pixels wide, 452 pixels start at 274; anything
  // wider than the window starts at its left edge.
  const float x = ImGui::GetWindowPos().x + std::max(0.0f, (ImGui::GetWindowWidth() - width) / 2);
  ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y));
}

void space(float points) {
  // ImGui adds its item spacing after the Dummy, so it is taken off first: 14 points at scale 1
  // with a spacing of 4 give a Dummy of 10 and an advance of 14. A gap smaller than the spacing
  // still advances by the spacing.
  ImGui::Dummy(ImVec2(0, std::max(0.0f, points * fonts().scale() - ImGui::GetStyle().ItemSpacing.y)));
}

ClickResponse join_button(ImVec2 size) {
  const ImVec2 min = ImGui::GetCursorScreenPos(), max(min.x + size.x, min.y + size.y);
  const ClickResponse r = click_sense(ImGui::GetID("welcome-join"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  fill_rect(l, min, max, 0x3a312b, 6 * fonts().scale(), "welcome:join");
  const TextStyle style{14, Family::Bold};
  const ImVec2 t = measure_text(style, "Join a server");
  draw_text(l, ImVec2((min.x + max.x - t.x) / 2, (min.y + max.y - t.y) / 2), style, colour::kText, "Join a server");
  return r;
}

}  // namespace

std::optional<std::string> changed_name(const std::string& draft, const std::string& display_name) {
  // The trimmed view points into the draft, so the result is copied into a string of its own. The
  // comparison is exact: " Fox " for "Fox" sends nothing, while "fox" counts as a change.
  const std::string_view trimmed = text::trim_white_space(draft);
  if (trimmed.empty() || trimmed == display_name) return std::nullopt;
  return std::string(trimmed);
}

void welcome_create(std::optional<ModalDialog>& dialog, const std::string& name_draft,
                    std::optional<CreateWizard>& wizard, const state::SharedState& s, std::vector<UiAction>& actions) {
  const std::optional<std::string> name = changed_name(name_draft, s.display_name);
  if (name) actions.push_back(action::SetDisplayName{*name});
  // The rename is merely queued at this point and s still holds the old name, so the form is given
  // the new one directly.
  wizard = create::new_ssh_form(name ? *name : s.display_name);
  dialog = modal::CreateServer{};
}

void welcome_join(std::optional<ModalDialog>& dialog, const std::string& name_draft, const state::SharedState& s,
                  std::vector<UiAction>& actions) {
  if (const auto name = changed_name(name_draft, s.display_name)) actions.push_back(action::SetDisplayName{*name});
  dialog = modal::JoinServer{"", std::nullopt};
}

void welcome_screen(std::optional<ModalDialog>& dialog, std::string& name_draft, std::optional<CreateWizard>& wizard,
                    const state::SharedState& s, std::vector<UiAction>& actions) {
  const float k = fonts().scale();
  ImDrawList* l = ImGui::GetWindowDrawList();
  const float avail = ImGui::GetContentRegionAvail().y;
  // The top margin follows the window, 180 pixels for a height of 1000, but never drops below 30
  // points.
  ImGui::Dummy(ImVec2(0, std::max(30.0f * k, avail * 0.18f)));

  centre(72 * k);
  const ImVec2 tile = ImGui::GetCursorScreenPos();
  fill_rect(l, tile, ImVec2(tile.x + 72 * k, tile.y + 72 * k), 0x241d19, 22 * k, "welcome:tile");
  // Insets of 14 points leave a 44-point logo in the middle of the 72-point tile.
  icons::paint_logo(l, ImVec2(tile.x + 14 * k, tile.y + 14 * k), ImVec2(tile.x + 58 * k, tile.y + 58 * k), k);
  ImGui::Dummy(ImVec2(72 * k, 72 * k));

  space(14);
  centred_label({28, Family::Bold}, colour::kText, fmt::format("Welcome to {}", "Tovra"));
  space(6);
  centred_label({15, Family::Proportional}, colour::kSecondaryText,
                "Voice, video, screen share and chat — end-to-end encrypted, no accounts, no ads.");
  space(26);
  centred_label(kBodyText, colour::kSecondaryText, "What should people call you?");
  space(4);

  // An emptied field shows the display name again.
  if (name_draft.empty()) name_draft = s.display_name;
  centre(280 * k);
  {
    // The block limits the larger padding to the name field.
    StyleVars padding(ImGuiStyleVar_FramePadding, ImVec2(10 * k, 8 * k));
    ImGui::SetNextItemWidth(280 * k);
    ImGui::InputText("##welcome-name", &name_draft);
  }
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, "welcome:name", ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 0,
                      colour::kText, {}});
  // This asks about the item submitted last, as do the rectangles noted above, so no other item
  // may come between the field and this check.
  if (ImGui::IsItemDeactivated())
    if (const auto name = changed_name(name_draft, s.display_name)) actions.push_back(action::SetDisplayName{*name});

  space(24);
  centre(452 * k);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const ImVec2 button(220 * k, 42 * k);
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 1 * k));
  // This size is in points, while join_button takes pixels that are already scaled.
  const ClickResponse create = primary_button("Create a server", ImVec2(220, 42)).add();
  if (create.hovered) tooltip("Rent one for a few dollars a month, or use a server you have");
  ImGui::SetCursorScreenPos(ImVec2(row.x + button.x + 4 * k, row.y + 1 * k));
  const ClickResponse join = join_button(button);
  if (join.hovered) tooltip("Paste an invite link a friend sent you");
  // Both buttons were placed by hand, so the cursor goes back to the row's start and one item
  // covers the full 44 points; the text below then starts under both.
  ImGui::SetCursorScreenPos(ImVec2(row.x, row.y));
  ImGui::Dummy(ImVec2(452 * k, 44 * k));
  if (create.clicked) welcome_create(dialog, name_draft, wizard, s, actions);
  if (join.clicked) welcome_join(dialog, name_draft, s, actions);

  space(18);
  centred_label({13, Family::Proportional}, colour::kMutedText,
                "A server is where your group's channels live. Create one for your friends, or join one with an "
                "invite link.");
  space(12);
  // This code belongs to the shared state itself and is a different field from the call's code
  // behind the padlock.
  centred_label({12, Family::Proportional}, colour::kMutedText, fmt::format("Your safety code: {}", s.safety_code));
}

}  // namespace tovra::app
