#pragma once
// Drawing without a window: a draw list over its own shared data (no
// toolkit context, no anti-aliasing), and a software rasteriser of its
// triangles with per-vertex colours, for the window icon made at build time
// and for tests.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <vector>

namespace tovra::icons {

class BareDrawList {
 public:
  BareDrawList();
  BareDrawList(const BareDrawList&) = delete;
  BareDrawList& operator=(const BareDrawList&) = delete;
  ImDrawList* get() { return &list_; }

 private:
  ImDrawListSharedData data_;
  ImDrawList list_;
};

// The triangles of `list` on a width x height RGBA canvas (straight alpha),
// each pixel sampled `samples` x `samples` times; source-over blending.
std::vector<std::uint8_t> rasterise(const ImDrawList& list, int width, int height, int samples = 4);

}  // namespace tovra::icons
