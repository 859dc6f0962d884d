#pragma once
// Small painted pieces the call stage and the full-screen view share: a
// translucent fill recorded like fill_rect, and the red "LIVE" badge.
//
// Thread: the GUI thread.
#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tovra::stage {

// A rounded fill of `rrggbb` at `alpha`, recorded under `role`.
void fill_alpha(ImDrawList* list, ImVec2 min, ImVec2 max, std::uint32_t rrggbb, std::uint8_t alpha, float rounding,
                std::string_view role);
// The 48 × 22 "LIVE" badge (#E5484D, corner radius 5, bold 12-point white
// text centred) at `min`; its size.
ImVec2 live_badge(ImDrawList* list, ImVec2 min, float scale);

}  // namespace tovra::stage
