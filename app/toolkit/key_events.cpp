#include "app/toolkit/key_events.h"

#include <algorithm>

namespace tovra::app {

void KeyEvents::key(int index, bool down, Modifier modifier, bool command) {
  if (index < 0 || index >= kKeys) return;
  queue_.push_back(Event{true, index, down, modifier, command, 0});
}

void KeyEvents::character(char32_t c) { queue_.push_back(Event{false, 0, false, Modifier::None, false, c}); }

bool KeyEvents::apply(ImGuiIO& io, CharInput& chars) {
  // Keys whose change this frame means something (a command key, or any key
  // while Ctrl, Alt or Super is held): a second change of one waits.
  std::array<bool, kKeys> changed{}, meant{};
  bool command_pressed = false;  // such a key went down this frame
  const auto held_modifier = [this](Modifier m) {
    for (int i = 0; i < kKeys; ++i)
      if (held_[i] && modifier_of_[i] == m) return true;
    return false;
  };
  while (!queue_.empty()) {
    const Event& e = queue_.front();
    if (e.is_key) {
      if (meant[e.index] || (changed[e.index] && e.command)) break;
      // A modifier after a command would change what the command read as.
      if (e.modifier != Modifier::None && command_pressed) break;
      if (held_[e.index] == e.down) {  // a repeat, or a release never pressed here
        queue_.pop_front();
        continue;
      }
      changed[e.index] = true;
      held_[e.index] = e.down;
      modifier_of_[e.index] = e.modifier;
      if (e.modifier == Modifier::None &&
          (e.command || held_modifier(Modifier::Ctrl) || held_modifier(Modifier::Alt) ||
           held_modifier(Modifier::Super))) {
        meant[e.index] = true;
        if (e.down) command_pressed = true;
      }
    } else {
      // Text typed after a command comes after it.
      if (command_pressed) break;
      chars.push(e.c);
    }
    queue_.pop_front();
  }
  const int n = std::min<int>(kKeys, static_cast<int>(IM_ARRAYSIZE(io.KeysDown)));
  for (int i = 0; i < n; ++i) io.KeysDown[i] = held_[i];
  io.KeyShift = held_modifier(Modifier::Shift);
  io.KeyCtrl = held_modifier(Modifier::Ctrl);
  io.KeyAlt = held_modifier(Modifier::Alt);
  io.KeySuper = held_modifier(Modifier::Super);
  return !queue_.empty();
}

void KeyEvents::release_all() {
  queue_.clear();
  held_.fill(false);
}

KeyEvents& key_events() {
  static KeyEvents events;
  return events;
}

void release_held_keys() {
  key_events().release_all();
  if (ImGui::GetCurrentContext()) ImGui::GetIO().ClearInputKeys();
}

}  // namespace tovra::app
