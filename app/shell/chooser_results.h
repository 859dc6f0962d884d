#pragma once
// What the frame does with the choosers' results at its start: the flag a
// closed dialog leaves (the keys it swallowed are let go), chosen pictures
// (the crop window for a profile picture or server icon, custom emoji to
// add, attachments through the composer's check) and chosen folders (the
// backup folder, the wizard's restore source).
//
// Thread: the GUI thread, before the shared state's read lock is taken.
#include <vector>

#include "app/toolkit/ui_action.h"

namespace tovra::app {

struct DialogState;
struct FrameContext;

void take_chooser_results(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions);

}  // namespace tovra::app
