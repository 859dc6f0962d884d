#pragma once
// The one open modal dialog: drawn over a dimmed backdrop (black at alpha
// 170) in a framed window centred on the window (the create-a-server wizard
// hangs from the top instead), closed by its own contents, a backdrop click
// or Escape, except while the wizard is busy. The dialogs' contents are
// drawn by dialogs::draw_modal; closing the settings page stops a running
// microphone test.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// Key presses taken this frame, so a key reaches one taker only.
class KeyGate {
 public:
  // Forgets the last frame's presses.
  void new_frame() { taken_.clear(); }
  // True once per frame when `key` was pressed this frame.
  bool take(ImGuiKey key);
  // True when a taker already had `key` this frame.
  bool taken(ImGuiKey key) const { return taken_.count(key) != 0; }

 private:
  std::set<int> taken_;
};

// The dialog's contents, drawn from a copy of the open dialog; they set
// the flag to close it. The App's are dialogs::draw_modal (dialogs.h).
using DialogContents = std::function<void(const ModalDialog& shown, bool& close)>;

// Draws the open dialog and closes it when it should; `wizard_busy` holds
// the dialog open against Escape and backdrop clicks. Without contents the
// frame shows the dialog's name.
void modal_window(std::optional<ModalDialog>& dialog, bool wizard_busy, const state::SharedState& s,
                  std::vector<UiAction>& actions, KeyGate& keys, const DialogContents& contents = {});

// A window over the whole display dimmed black at alpha 170, in front of
// everything drawn so far, that takes every click meant for what lies under
// it; true when it was clicked. `record_name`, when given, notes it in the
// draw record.
bool dim_backdrop(const char* id, const char* record_name = nullptr);

namespace dialogs {
// The dialog's name (the draw record's name of its frame).
std::string dialog_name(const ModalDialog& d);
}  // namespace dialogs

}  // namespace tovra::app
