#pragma once
// A context menu as data: the entries a menu offers this frame, each with
// what choosing it does, and the one function that draws them inside an
// open popup. Building the entries is pure (tests read them back); only
// drawing touches the toolkit.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::app {

struct MenuEntry {
  enum class Kind : std::uint8_t { Button, Separator, Label, Slider, Submenu, Check };
  Kind kind = Kind::Button;
  std::string label;
  std::uint32_t colour = 0;  // 0xRRGGBB; 0: the theme's text colour
  std::string hover;         // hover text, when any
  // Button and Check: what choosing it does. A button closes its menu
  // afterwards; a checkbox leaves it open.
  std::function<void()> choose;
  bool checked = false;  // Check
  // Slider: its value (0..200, shown with "%") and what a change does.
  int value = 0;
  std::function<void(int)> slide;
  std::vector<MenuEntry> children;  // Submenu
};
using MenuEntries = std::vector<MenuEntry>;

MenuEntry menu_button(std::string label, std::function<void()> choose, std::uint32_t colour = 0);
MenuEntry menu_separator();

// The labels in order, "---" for a separator, a submenu's children after
// its label as "label/child".
std::vector<std::string> entry_labels(const MenuEntries& entries);
// The first entry (submenus searched too) with that label; null when none.
const MenuEntry* find_entry(const MenuEntries& entries, std::string_view label);

// Draws the entries in the open popup; true when a button was chosen (the
// popup has been asked to close).
bool draw_menu_entries(const MenuEntries& entries);

// Opens popup `id` when `open` and, while it is open, draws what `build`
// gives (built only then).
void context_menu(const std::string& id, bool open, const std::function<MenuEntries()>& build);

}  // namespace tovra::app
