#pragma once
// The synthetic source: seven colour bars over the top two thirds, an orange
// ramp below, and a dark square that wanders over the bars. It stands in for
// a camera ("test:camera") and a screen ("test:pattern") where there is none.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/video/capture_handle.h"
#include "engine/video/frame_slot.h"

namespace tovra::video::capture {

// The still part, width × height RGBA (alpha 255): the bars down to row
// ⌊2 × height / 3⌋ − 1, the ramp from there.
std::vector<std::uint8_t> pattern_background(std::uint32_t width, std::uint32_t height);

// Where picture number n's square lies and how large it is.
struct PatternSquare {
  std::uint32_t x = 0, y = 0, side = 0;
};
PatternSquare pattern_square(std::uint32_t width, std::uint32_t height, std::uint64_t n);

// Picture number n: the background with the square drawn (clipped at the
// right and bottom edges).
void draw_pattern_frame(std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& background,
                        std::uint32_t width, std::uint32_t height, std::uint64_t n);

// Starts "tovra-testpattern": one Rgba picture of width × height into `slot`
// every 1 / max(fps, 1) s. A size of zero is taken as 1 pixel.
CaptureHandle start_test_pattern(std::shared_ptr<FrameSlot> slot, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t fps);

}  // namespace tovra::video::capture
