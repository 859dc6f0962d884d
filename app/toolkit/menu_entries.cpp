/*
 * Builds, searches and draws menus held as plain data. A caller's build function makes the
 * entries, context_menu asks for them while its popup is open, and draw_menu_entries turns them
 * into widgets and runs their callbacks during the draw. Submenus are drawn by recursion, and a
 * chosen button is reported up through each level so that the whole chain of popups closes.
 */
#include "app/toolkit/menu_entries.h"

#include <imgui.h>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/form_controls.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {
namespace {

// Records an entry where it was drawn, so tests and draw logs find it.
void note_item(const std::string& label, std::uint32_t colour) {
  // The rectangle read below is that of the last item submitted, so this has to be called straight
  // after the entry's widget.
  if (!DrawRecord::enabled()) return;
  DrawRecord::note({DrawnItem::Kind::Text, label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 14,
                    colour ? colour : colour::kText, "menu"});
}

void separator() {
  const float k = fonts().scale();
  ImGui::Dummy(ImVec2(0, 3 * k));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 3 * k));
}

}  // namespace

MenuEntry menu_button(std::string label, std::function<void()> choose, std::uint32_t colour) {
  MenuEntry e;
  e.label = std::move(label);
  e.choose = std::move(choose);
  e.colour = colour;
  return e;
}

MenuEntry menu_separator() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Separator;
  return e;
}

std::vector<std::string> entry_labels(const MenuEntries& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) {
    out.push_back(e.kind == MenuEntry::Kind::Separator ? "---" : e.label);
    // Goes one level down only: the children of a nested submenu are not listed.
    for (const MenuEntry& c : e.children) out.push_back(e.label + "/" + c.label);
  }
  return out;
}

const MenuEntry* find_entry(const MenuEntries& entries, std::string_view label) {
  for (const MenuEntry& e : entries) {
    // Depth first, with a submenu's own label tried before its children. The pointer returned
    // points into the caller's entries and lasts only as long as they do.
    if (e.kind != MenuEntry::Kind::Separator && e.label == label) return &e;
    if (const MenuEntry* c = find_entry(e.children, label)) return c;
  }
  return nullptr;
}

bool draw_menu_entries(const MenuEntries& entries) {
  bool acted = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = entries[i];
    // Scoping by index keeps widgets with equal labels apart; without it, two sliders in one menu
    // would share the ID "##slider".
    IdScope id(static_cast<int>(i));
    const bool coloured = e.colour != 0;
    StyleColours text;
    if (coloured) text.push(ImGuiCol_Text, rgb(e.colour));
    switch (e.kind) {
      case MenuEntry::Kind::Button:
        if (ImGui::MenuItem(e.label.c_str())) {
          if (e.choose) e.choose();
          acted = true;
        }
        note_item(e.label, e.colour);
        if (!e.hover.empty() && ImGui::IsItemHovered()) tooltip(e.hover);
        break;
      case MenuEntry::Kind::Separator:
        separator();
        break;
      case MenuEntry::Kind::Label: {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Text put straight on the draw list takes up no layout space, so a dummy of the drawn
        // size moves the cursor past it.
        ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, {12, Family::Proportional},
                               e.colour ? e.colour : colour::kSecondaryText, e.label));
        break;
      }
      case MenuEntry::Kind::Slider: {
        // The widget edits a copy because the entries are const; the new value leaves only through
        // the slide callback, and the owner must store it for the next build to show it.
        int v = e.value;
        ImGui::SetNextItemWidth(160 * fonts().scale());
        if (slider_control("##slider", &v, 0, 200, "%d%%") && v != e.value && e.slide) e.slide(v);
        note_item(e.label, e.colour);
        break;
      }
      case MenuEntry::Kind::Check: {
        bool c = e.checked;
        // Leaves acted alone, which is what keeps the menu open after a tick.
        if (checkbox_control(e.label.c_str(), &c) && e.choose) e.choose();
        note_item(e.label, e.colour);
        break;
      }
      case MenuEntry::Kind::Submenu: {
        if (MenuScope menu(e.label.c_str()); !menu) {
          note_item(e.label, e.colour);
        } else {
          // The children keep their own colours.
          text.pop();
          // The recursive call stands first on purpose: with acted on the left, short-circuiting
          // would skip drawing the children once an earlier button had been chosen.
          acted = draw_menu_entries(e.children) || acted;
          if (coloured) text.push(ImGuiCol_Text, rgb(e.colour));
        }
        break;
      }
    }
  }
  if (acted) ImGui::CloseCurrentPopup();
  return acted;
}

void context_menu(const std::string& id, bool open, const std::function<MenuEntries()>& build) {
  if (open) ImGui::OpenPopup(id.c_str());
  // The built entries are a temporary that lives until the draw call returns, so callbacks run
  // while their entries still exist.
  if (PopupScope menu(id.c_str()); menu) draw_menu_entries(build());
}

}  // namespace tovra::app
