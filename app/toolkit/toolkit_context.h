#pragma once
// A toolkit context without a window, for drawing tests and benchmarks: a
// fixed 1280×800 display at 60 frames a second and the client's fonts baked
// (uploaded nowhere).
#include <imgui.h>

#include <functional>

#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"

namespace tovra::app {

inline ImGuiContext* start_toolkit_without_window() {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60;
  install_fonts(1.0f);
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  return ctx;
}

// One whole frame with `body` in a borderless panel; by default where the
// client puts its conversation (728 x 800 points from x = 312).
inline void panel_frame(const std::function<void()>& body, ImVec2 at = ImVec2(312, 0),
                        ImVec2 size = ImVec2(728, 800)) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size);
  {
    WindowScope panel("panel", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
  }
  ImGui::Render();
}

}  // namespace tovra::app
