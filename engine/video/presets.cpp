/*
 * Turns a quality or preset number into track settings through small tables, with a fallback index
 * for numbers outside them.
 */
#include "engine/video/presets.h"

namespace tovra::video {

VideoParams camera_params(CameraQuality quality) {
  const auto q = static_cast<std::uint32_t>(quality);
  static constexpr std::uint32_t kFps[] = {24, 30, 30};
  static constexpr std::uint32_t kBitrate[] = {500'000, 1'500'000, 3'000'000};
  // Quality 7 falls back to index 1: 1280 × 720 at 30 fps.
  const std::uint32_t i = q < 3 ? q : 1;
  return VideoParams{640 * (i + 1), 360 * (i + 1), kFps[i], kBitrate[i], false};
}

VideoParams screen_params(ScreenPreset preset) {
  const auto p = static_cast<std::uint32_t>(preset);
  // Preset 9 falls back to index 2: 1928 × 1080, 60 fps, 6 Mbit/s.
  const std::uint32_t i = p < 4 ? p : 2;
  static constexpr std::uint32_t kHeight[] = {720, 1080, 1080, 1440};
  const std::uint32_t h = kHeight[i];
  return VideoParams{16 * h / 9 + 8, h, i == 2 ? 60u : 30u, 2'000'000 * (i + 1), true};
}

}  // namespace tovra::video
