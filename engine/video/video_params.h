#pragma once
// What a local video track is asked for, and what leaves its encoder.
#include <cstdint>
#include <vector>

namespace tovra::video {

struct VideoParams {
  std::uint32_t max_width = 1280;   // largest encoded width; a camera's requested width; published width
  std::uint32_t max_height = 720;   // likewise for the height
  std::uint32_t fps = 30;           // pacing, the capture rate asked for, OpenH264's rate, published fps
  std::uint32_t bitrate = 1'500'000;  // OpenH264's target, bit/s
  bool screen = false;              // screen settings and thread name
};

// One encoded access unit: the Annex B bytes of every layer and NAL unit.
struct EncodedFrame {
  std::vector<std::uint8_t> data;
  bool key = false;  // an IDR or I frame
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace tovra::video
