#pragma once
// Reading back the window's pixels and writing them as PNG (screenshot hook
// and tests). Thread: the GUI thread with the window's context current.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "proto/result.h"

namespace tovra::app {

struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // top row first
  // 0xRRGGBB at (x, y) from the top left.
  std::uint32_t at(int x, int y) const;
};

// The back buffer of the current context (call before swapping).
Pixels read_back_buffer(int width, int height);

Result<void> write_png(const std::filesystem::path& path, const Pixels& pixels);

}  // namespace tovra::app
