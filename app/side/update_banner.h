#pragma once
// The update button: a green 48 x 48 point circle with a white down-arrow
// that the server rail shows at the top left while a release is offered, or
// the download's percentage while it is fetched and installed. Clicking the
// offer starts the download. With nothing offered (or a download that just
// failed) it takes no space.
//
// Thread: the interface thread, inside the rail's window.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/update_state.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::update {

inline constexpr float kButtonSize = 48;
inline constexpr float kButtonRadius = 24;
inline constexpr float kButtonHoverRadius = 16;
inline constexpr std::uint32_t kButtonFill = 0x23a55a;
inline constexpr std::uint32_t kButtonHoverFill = 0x2dc76d;
inline constexpr std::uint32_t kBadgeRing = 0x15110f;
inline constexpr std::uint32_t kBadgeFill = 0xe5484d;
inline constexpr float kSpaceAfter = 8;

// Releases in `m.released` newer than the running version, or 1 when none
// is but `m.version` is.
int versions_behind(const Manifest& m);
// The badge's text: none below 2, "2" to "9", "9+" from 10 on.
std::string badge_text(int behind);
// "{n}%": received of total (a total of 0 counts as 1), rounded.
std::string percent_text(std::uint64_t received, std::uint64_t total);
// The hover text of a state that draws the button (empty for the others).
std::string hover_text(const UpdateState& state);

// Draws the button at the layout cursor, followed by 8 points of space.
void banner(const app::FrameContext& ctx);

}  // namespace tovra::update
