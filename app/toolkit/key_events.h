#pragma once
// Key and character events in the order the window delivered them. The
// toolkit reads keys as held or not once a frame, so a chord pressed faster
// than a frame (Shift down, Enter down, Shift up, Enter up) would read as a
// plain Enter, and a quick tap as nothing. Each frame takes the events in
// order only up to the first one it could not tell apart from the rest: a
// second change of a command key (or of any key while Ctrl, Alt or Super is
// held), a modifier or a character after a command key went down. The rest
// waits for the next frame, which the window draws at once. Plain typing is
// not held back: its characters carry what it means.
//
// Thread: the GUI thread only (the windowing library calls its callbacks
// from the thread that polls events).
#include <imgui.h>

#include <array>
#include <cstdint>
#include <deque>

#include "app/toolkit/char_input.h"

namespace tovra::app {

enum class Modifier : std::uint8_t { None, Shift, Ctrl, Alt, Super };

class KeyEvents {
 public:
  static constexpr int kKeys = 512;  // the toolkit's held-key table

  // A key (its index in the toolkit's table) went down or up. `modifier`
  // names what a modifier key is; `command` marks a key that acts on text
  // (Enter, Tab, Backspace, Delete, Escape, arrows, Home, End, pages).
  void key(int index, bool down, Modifier modifier = Modifier::None, bool command = false);
  void character(char32_t c);

  // Starts a frame: applies what this frame can read (held keys and
  // modifiers into `io`, characters into `chars`). True when events are
  // left for the next frame.
  bool apply(ImGuiIO& io, CharInput& chars);
  bool pending() const { return !queue_.empty(); }

  // Forgets every held key and queued event (a native dialog swallowed the
  // releases).
  void release_all();

 private:
  struct Event {
    bool is_key = true;
    int index = 0;
    bool down = false;
    Modifier modifier = Modifier::None;
    bool command = false;
    char32_t c = 0;
  };
  std::deque<Event> queue_;
  std::array<bool, kKeys> held_{};
  std::array<Modifier, kKeys> modifier_of_{};
};

// The window's queue (one window per process).
KeyEvents& key_events();

// Lets go of every key the toolkit and the window's queue think are held.
void release_held_keys();

}  // namespace tovra::app
