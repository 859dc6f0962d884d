#pragma once
// The "Share your screen" dialog's preview panel: it keeps the engine's
// preview capture on the selected source (asked again only when the
// selection changes) and shows its newest picture fitted in a black box.
// The dialog's arm itself is dialogs::share_screen_picker (dialogs.h).
//
// Thread: the GUI thread, inside the dialog's window.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/state/shared_state.h"

namespace tovra::app {
struct CallViewState;
struct FrameContext;
}

namespace tovra::app::dialogs {

inline constexpr std::uint32_t kPreviewWidth = 640;

void share_preview(const FrameContext& ctx, CallViewState& call_view, const std::optional<std::string>& selected);

// A source's row label: "{name}   ({w}×{h})", or the name alone without a width.
std::string source_label(const state::ScreenSource& source);

}  // namespace tovra::app::dialogs
