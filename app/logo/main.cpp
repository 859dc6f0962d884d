// tovra-window-icon FILE: writes the 128 x 128 window icon (raw RGBA, 65,536
// bytes), the logo rasterised from its triangles without GL. Runs at build
// time; the client embeds the file.
#include <cstdio>
#include <fstream>

#include "app/logo/logo.h"
#include "app/logo/raster.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovra-window-icon FILE\n");
    return 2;
  }
  tovra::icons::BareDrawList list;
  tovra::icons::paint_logo(list.get(), ImVec2(0, 0), ImVec2(128, 128), 1.0f);
  const auto rgba = tovra::icons::rasterise(*list.get(), 128, 128, 4);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!out) {
    std::fprintf(stderr, "tovra-window-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
