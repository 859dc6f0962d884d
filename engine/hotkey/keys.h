#pragma once
// The keys push-to-talk may use: the names the setting `ptt_key` holds, what
// each stands for on X11 (a key code, the Linux input key code plus 8, or a
// pointer button) and the label the settings page shows. Pure; any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::hotkey {

struct KeyEntry {
  std::string_view name;
  int key_code = 0;  // X key code; 0 for a pointer button
  int button = 0;    // pointer button 4 or 5; 0 for a key
  std::string_view label;
};

// In the order of the settings page's list. The default is "Grave".
inline constexpr std::array<KeyEntry, 21> KEYS{{
    {"Grave", 49, 0, "` (backtick)"},
    {"CapsLock", 66, 0, "CapsLock"},
    {"LControl", 37, 0, "Left Ctrl"},
    {"RControl", 105, 0, "Right Ctrl"},
    {"LAlt", 64, 0, "Left Alt"},
    {"RAlt", 108, 0, "Right Alt"},
    {"LShift", 50, 0, "Left Shift"},
    {"RShift", 62, 0, "Right Shift"},
    {"Space", 65, 0, "Space"},
    {"Tab", 23, 0, "Tab"},
    {"V", 55, 0, "V"},
    {"B", 56, 0, "B"},
    {"T", 28, 0, "T"},
    {"F13", 191, 0, "F13"},
    {"F14", 192, 0, "F14"},
    {"F15", 193, 0, "F15"},
    {"F8", 74, 0, "F8"},
    {"F9", 75, 0, "F9"},
    {"F10", 76, 0, "F10"},
    {"Mouse4", 0, 4, "Mouse button 4 (back)"},
    {"Mouse5", 0, 5, "Mouse button 5 (forward)"},
}};

// The table's entry of `name` (exact, case-sensitive). Names outside the
// table have none and are never held.
std::optional<KeyEntry> find_key(std::string_view name);

// The table's label for a name, a copy of the name itself for any other
// text (the empty text included).
std::string key_label(std::string_view name);

}  // namespace tovra::hotkey
