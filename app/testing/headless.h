#pragma once
// A toolkit context without a window for the client's drawing tests: fonts
// built and uploaded nowhere, frames driven by hand, draw lists read back as
// vertices.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/toolkit/theme.h"
#include "app/toolkit/toolkit_context.h"

namespace tovra::test {

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = app::start_toolkit_without_window();
  }
  void TearDown() override { ImGui::DestroyContext(ctx_); }

  // Starts a frame with one full-screen window whose draw list paints
  // without anti-aliasing (so a stroke of width w is a quad w across).
  ImDrawList* begin(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("headless", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* l = ImGui::GetWindowDrawList();
    l->Flags = ImDrawListFlags_AllowVtxOffset;
    return l;
  }
  void end() {
    ImGui::End();
    ImGui::Render();
  }

  ImGuiContext* ctx_ = nullptr;
};

// The vertices a painter added to a draw list (from `first` on).
struct Vertices {
  std::vector<ImDrawVert> v;
  static Vertices since(const ImDrawList* l, int first) {
    Vertices out;
    out.v.assign(l->VtxBuffer.Data + first, l->VtxBuffer.Data + l->VtxBuffer.Size);
    return out;
  }
  std::size_t size() const { return v.size(); }
  ImVec2 pos(std::size_t i) const { return v[i].pos; }
  ImU32 col(std::size_t i) const { return v[i].col; }
};

inline float dist(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The width of the non-anti-aliased stroke quad starting at vertex i (the
// toolkit writes p1 + n, p2 + n, p2 - n, p1 - n per segment).
inline float stroke_width(const Vertices& v, std::size_t i) { return dist(v.pos(i), v.pos(i + 3)); }

}  // namespace tovra::test
