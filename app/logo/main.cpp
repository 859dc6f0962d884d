// tovra-window-icon FILE: writes the 128 x 128 window icon (raw RGBA, 65,536
// bytes), the logo rasterised from its triangles without GL. Runs at build
// time; the client embeds the file.
// tovra-window-icon --png SIZE FILE: the same logo as a SIZE x SIZE PNG, for
// the desktop's icon theme in the package.
#include <png.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "app/logo/logo.h"
#include "app/logo/raster.h"

namespace {

std::vector<std::uint8_t> logo_pixels(int size) {
  tovra::icons::BareDrawList list;
  tovra::icons::paint_logo(list.get(), ImVec2(0, 0), ImVec2(static_cast<float>(size), static_cast<float>(size)), 1.0f);
  return tovra::icons::rasterise(*list.get(), size, size, 4);
}

int write_png(const char* file, int size) {
  const auto rgba = logo_pixels(size);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, file, 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "tovra-window-icon: cannot write %s: %s\n", file, image.message);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--png") {
    const std::string_view text(argv[2]);
    int size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size() || size < 8 || size > 1024) {
      std::fprintf(stderr, "tovra-window-icon: the size must be a number from 8 to 1024\n");
      return 2;
    }
    return write_png(argv[3], size);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovra-window-icon FILE | tovra-window-icon --png SIZE FILE\n");
    return 2;
  }
  const auto rgba = logo_pixels(128);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!out) {
    std::fprintf(stderr, "tovra-window-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
