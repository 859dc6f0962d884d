/*
 * Generates a moving test picture as a capture source. The background of colour bars over a ramp
 * is drawn once; for each picture the thread copies it, paints a dark square at a position
 * computed from the picture number, and puts the result in the slot. Pictures are paced by the
 * steady clock until the stop flag is set.
 */
#include "engine/video/test_pattern.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/video/thread_name.h"

namespace tovra::video::capture {
namespace {

constexpr std::array<std::array<std::uint8_t, 3>, 7> kBars{{
    {230, 230, 230}, {230, 200, 40}, {40, 200, 210}, {40, 190, 60},
    {210, 50, 200}, {210, 50, 40}, {40, 60, 210},
}};

}  // namespace

std::vector<std::uint8_t> pattern_background(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
  // The bars fill the upper two thirds: 480 of 720 rows.
  const std::uint32_t bars_end = static_cast<std::uint32_t>(2ull * height / 3);
  std::vector<std::uint8_t> bar_row(std::size_t{width} * 4), ramp_row(std::size_t{width} * 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    // Since x < width, the index stays within 0 to 6. At width 1280, x = 182 gives 1274 / 1280 = 0
    // and x = 183 gives 1281 / 1280 = 1. The 64-bit factor keeps the product from overflowing.
    const auto& bar = kBars[7ull * x / width];
    std::memcpy(&bar_row[x * 4ull], bar.data(), 3);
    bar_row[x * 4ull + 3] = 255;
    const auto step = static_cast<std::uint8_t>(255ull * x / width);
    ramp_row[x * 4ull] = 255;
    // `step` reaches at most 254, so green runs from 120 to 120 + 84 = 204 and fits a byte.
    ramp_row[x * 4ull + 1] = static_cast<std::uint8_t>(120 + step / 3);
    ramp_row[x * 4ull + 2] = 40;
    ramp_row[x * 4ull + 3] = 255;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& row = y < bars_end ? bar_row : ramp_row;
    std::memcpy(&px[std::size_t{y} * width * 4], row.data(), row.size());
  }
  return px;
}

PatternSquare pattern_square(std::uint32_t width, std::uint32_t height, std::uint64_t n) {
  const std::uint32_t side = std::max<std::uint32_t>(height / 5, 8);
  // Motion follows the picture number at 30 to the second, whatever the real frame rate.
  const float t = static_cast<float>(n) / 30.0f;
  const auto bars_end = static_cast<std::int64_t>(2ull * height / 3);
  // The sine is mapped to 0…1 and scaled by the free room. At 1280 × 720 the side is 144, so x
  // spans 0 to 1136 and y 0 to 336; picture 0 starts at (568, 336).
  const float fx = static_cast<float>(static_cast<std::int64_t>(width) - side) * (std::sin(1.3f * t) * 0.5f + 0.5f);
  const float fy = static_cast<float>(bars_end - side) * (std::cos(1.7f * t) * 0.5f + 0.5f);
  // The room is negative when the square is larger than its area, and converting a negative float
  // to unsigned is undefined.
  auto clamp0 = [](float v) { return v <= 0.0f ? 0u : static_cast<std::uint32_t>(v); };
  return {clamp0(fx), clamp0(fy), side};
}

void draw_pattern_frame(std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& background,
                        std::uint32_t width, std::uint32_t height, std::uint64_t n) {
  rgba = background;
  const auto sq = pattern_square(width, height, n);
  // The side is at least 8, so in a smaller picture the square must be cut: width 4 gives x_end =
  // min(0 + 8, 4) = 4.
  const std::uint32_t x_end = std::min<std::uint64_t>(std::uint64_t{sq.x} + sq.side, width);
  const std::uint32_t y_end = std::min<std::uint64_t>(std::uint64_t{sq.y} + sq.side, height);
  for (std::uint32_t y = sq.y; y < y_end; ++y) {
    auto* p = &rgba[(std::size_t{y} * width + sq.x) * 4];
    for (std::uint32_t x = sq.x; x < x_end; ++x, p += 4) {
      p[0] = p[1] = p[2] = 20;
      p[3] = 255;
    }
  }
}

CaptureHandle start_test_pattern(std::shared_ptr<FrameSlot> slot, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t fps) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([slot = std::move(slot), stop, width, height, fps] {
    name_this_thread("tovra-testpattern");
    const auto background = pattern_background(width, height);
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::duration<double> interval(1.0 / std::max<std::uint32_t>(fps, 1));
    // The flag is read once per picture, so stopping can take a full interval, 250 ms at 4 fps.
    for (std::uint64_t n = 0; !stop->load(); ++n) {
      VideoFrame frame{{}, width, height, PixelFormat::Rgba};
      draw_pattern_frame(frame.data, background, width, height, n);
      slot->put(std::move(frame));
      // Due times count from the start, so sleep errors don't add up: at 30 fps picture 30 is due
      // after 1 s. A late thread skips the sleep until it has caught up.
      const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * (n + 1));
      if (due > std::chrono::steady_clock::now()) std::this_thread::sleep_until(due);
    }
  });
  return CaptureHandle(std::move(stop), std::move(thread));
}

}  // namespace tovra::video::capture
