#pragma once
// Pictures the tests make: RGBA patterns and their PNG, JPEG, WebP and
// hand-built GIF files (frame rectangles, disposal, transparency, interlace).
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/images/rgba_image.h"

namespace tovra::images::test {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

RgbaImage make_image(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& at);
RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba c);
Rgba pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y);

Bytes png_file(const RgbaImage& img);
Bytes jpeg_file(const RgbaImage& img, int quality = 95);
Bytes webp_lossless_file(const RgbaImage& img);

struct GifFrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width * height palette indices, row by row
  int disposal = 0;                   // 0 none given, 1 keep, 2 clear, 3 restore
  int delay_cs = 0;                   // hundredths of a second
  int transparent = -1;
  bool interlace = false;
};
// A GIF with one global palette of up to 256 colours.
Bytes gif_file(int width, int height, const std::vector<std::array<std::uint8_t, 3>>& palette,
               const std::vector<GifFrameSpec>& frames);
// n frames of w x h, each filled with palette index (i % 4), delay in cs.
Bytes plain_gif(int width, int height, int n, int delay_cs = 5);
// A GIF as small as they come: a two-colour table (red, black) on a
// screen_w x screen_h logical screen and n frames of one red pixel at (0, 0),
// each after a graphic-control block.
Bytes tiny_gif(std::uint16_t screen_w, std::uint16_t screen_h, int n);

}  // namespace tovra::images::test

namespace tovra::images::test {
// n frames of random palette indices over 256 colours (incompressible).
Bytes noise_gif(int width, int height, int n, int delay_cs = 5, unsigned seed = 1);
}  // namespace tovra::images::test

namespace tovra::images::test {
// An animated WebP (lossless) of the given frames, 100 ms each.
Bytes animated_webp(const std::vector<RgbaImage>& frames);
}  // namespace tovra::images::test
