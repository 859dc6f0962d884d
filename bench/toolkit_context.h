#pragma once
// A toolkit context without a window for the drawing benchmarks: a fixed
// 1280×800 display at 60 frames a second and the client's fonts baked.
#include <imgui.h>

#include "app/theme.h"

namespace tovra::bench {

inline void start_toolkit_without_window() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60;
  app::install_fonts(1.0f);
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

}  // namespace tovra::bench
