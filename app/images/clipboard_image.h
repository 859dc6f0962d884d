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

// The clipboard's picture as decoded pixels: 8-bit RGBA, rows without
// padding. The sides are 64-bit so that a claimed size never wraps.
struct ClipboardPicture {
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Whether a picture counts: both sides 1 to 8192 and width x height x 4
// (64-bit) equal to its byte count.
enum class ClipboardFit { Fits, TooLarge, WrongSize };
ClipboardFit clipboard_picture_fit(std::uint64_t width, std::uint64_t height, std::uint64_t byte_count);

// Nothing when there is no display, no owner, no picture target, or the
// transfer or the decoding fails.
std::optional<ClipboardPicture> read_clipboard_picture();

// The picture re-encoded as PNG; nothing when it does not fit the rule
// above or the transfer fails.
std::optional<std::vector<std::uint8_t>> paste_clipboard_image();

// How many pastes so far came in increments (for tests of the protocol).
std::uint64_t clipboard_incremental_reads();

}  // namespace tovra::images
