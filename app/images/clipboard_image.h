#pragma once
// A picture on the system clipboard as PNG bytes: an own X11 reader of the
// CLIPBOARD selection (Wayland sessions go through XWayland). Each paste
// opens its own display connection, asks for TARGETS, then for image/png,
// following the incremental (INCR) protocol for large pictures, and closes
// the connection again. The picture is decoded with the usual limits and
// re-encoded as 8-bit RGBA PNG.
//
// Thread: the interface thread; blocks for at most a few seconds when the
// clipboard's owner does not answer.
#include <cstdint>
#include <optional>
#include <vector>

namespace tovra::images {

// Nothing when there is no display, no owner, no picture target, or the
// transfer or the picture fails.
std::optional<std::vector<std::uint8_t>> paste_clipboard_image();

// How many pastes so far came in increments (for tests of the protocol).
std::uint64_t clipboard_incremental_reads();

}  // namespace tovra::images
