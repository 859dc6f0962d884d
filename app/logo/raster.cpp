/*
 * Draws an ImGui draw list into plain RGBA bytes on the CPU. BareDrawList supplies a list set up
 * without a window; rasterise walks its commands in order, blends each triangle into a grid of
 * samples, and averages the grid into pixels. Textures and clip rectangles are not consulted, so
 * vertex colours alone decide the result.
 */
#include "app/logo/raster.h"

#include <algorithm>
#include <cmath>

namespace tovra::icons {

BareDrawList::BareDrawList() : list_(&data_) {
  data_.SetCircleTessellationMaxError(0.3f);
  // Comes before the flags and the pushes, because the reset overwrites Flags and clears both
  // stacks.
  list_._ResetForNewFrame();
  list_.Flags = ImDrawListFlags_AllowVtxOffset;
  list_.PushClipRect(ImVec2(-1e6f, -1e6f), ImVec2(1e6f, 1e6f));
  list_.PushTextureID(ImTextureID{});
}

std::vector<std::uint8_t> rasterise(const ImDrawList& list, int width, int height, int samples) {
  // Premultiplied sums per sample cell, then averaged into pixels.
  const int sw = width * samples, sh = height * samples;
  std::vector<float> acc(static_cast<std::size_t>(sw) * sh * 4, 0.0f);
  auto channel = [](ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; };
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      const ImDrawVert* v[3];
      for (int k = 0; k < 3; ++k)
        v[k] = &list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
      const float x0 = v[0]->pos.x * samples, y0 = v[0]->pos.y * samples;
      const float x1 = v[1]->pos.x * samples, y1 = v[1]->pos.y * samples;
      const float x2 = v[2]->pos.x * samples, y2 = v[2]->pos.y * samples;
      // Twice the signed area. The weights below are divided by it, so the sign cancels and both
      // windings are filled; a triangle of zero area would mean dividing by zero.
      const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
      if (area == 0) continue;
      const int minx = std::max(0, static_cast<int>(std::floor(std::min({x0, x1, x2}))));
      const int maxx = std::min(sw - 1, static_cast<int>(std::ceil(std::max({x0, x1, x2}))));
      const int miny = std::max(0, static_cast<int>(std::floor(std::min({y0, y1, y2}))));
      const int maxy = std::min(sh - 1, static_cast<int>(std::ceil(std::max({y0, y1, y2}))));
      for (int y = miny; y <= maxy; ++y) {
        for (int x = minx; x <= maxx; ++x) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          const float w0 = ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py)) / area;
          const float w1 = ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py)) / area;
          const float w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          float* d = &acc[(static_cast<std::size_t>(y) * sw + x) * 4];
          float a = 0, rgb[3] = {0, 0, 0};
          for (int k = 0; k < 3; ++k) {
            const float w = k == 0 ? w0 : k == 1 ? w1 : w2;
            // Colour is weighted by alpha before it is blended, so a transparent corner adds no
            // tint.
            const float ak = channel(v[k]->col, IM_COL32_A_SHIFT);
            a += w * ak;
            rgb[0] += w * ak * channel(v[k]->col, IM_COL32_R_SHIFT);
            rgb[1] += w * ak * channel(v[k]->col, IM_COL32_G_SHIFT);
            rgb[2] += w * ak * channel(v[k]->col, IM_COL32_B_SHIFT);
          }
          // Later triangles cover earlier ones, so their order matters: alpha 0.5 over an opaque
          // sample gives 0.5 + 1 * 0.5 = 1.
          for (int c = 0; c < 3; ++c) d[c] = rgb[c] + d[c] * (1 - a);
          d[3] = a + d[3] * (1 - a);
        }
      }
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4, 0);
  const float n = static_cast<float>(samples * samples);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx) {
          const float* s = &acc[((static_cast<std::size_t>(y) * samples + sy) * sw + x * samples + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += s[c];
        }
      std::uint8_t* p = &out[(static_cast<std::size_t>(y) * width + x) * 4];
      const float a = sum[3] / n;
      // Dividing by the summed alpha, not by n, undoes the premultiplication. A pixel with 4 of 16
      // samples in opaque red gets red 4 / 4, stored as 255, and alpha 0.25 * 255 + 0.5, stored as
      // 64. An untouched pixel stays 0 without dividing 0 by 0.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(a > 0 ? std::clamp(sum[c] / sum[3], 0.0f, 1.0f) * 255 + 0.5f : 0);
      p[3] = static_cast<std::uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255 + 0.5f);
    }
  }
  return out;
}

}  // namespace tovra::icons
