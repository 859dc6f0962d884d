/*
 * Copies the drawn frame out of OpenGL into a top-down RGBA buffer, which can then be sampled by
 * pixel or saved as PNG. The flip happens once, at read-back, so lookup and writing share one row
 * order.
 */
#include "app/ui/screenshot.h"

#include <GL/gl.h>
#include <stb/stb_image_write.h>

#include <algorithm>

#include <fmt/format.h>

namespace tovra::app {

// Outside the picture the answer is 0, the same as a black pixel. Alpha is dropped.
std::uint32_t Pixels::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2];
}

Pixels read_back_buffer(int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  // Widened before multiplying, so the byte count isn't computed in int.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  // GL rows start at the bottom.
  p.rgba.resize(raw.size());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // With height 3, output row 0 comes from raw row 2.
  for (int y = 0; y < height; ++y)
    std::copy_n(raw.data() + (height - 1 - y) * row, row, p.rgba.data() + y * row);
  return p;
}

Result<void> write_png(const std::filesystem::path& path, const Pixels& pixels) {
  // stb returns 0 on failure; the last argument is the row stride in bytes.
  if (!stbi_write_png(path.c_str(), pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4))
    return make_error(fmt::format("writing {}", path.string()));
  return {};
}

}  // namespace tovra::app
