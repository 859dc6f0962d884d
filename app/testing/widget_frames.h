#pragma once
// The wizard's widgets in a toolkit context without a window: frames driven
// by hand with the pointer (and Ctrl+C), the draw record on, and lookups of
// what the last frame drew.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "app/toolkit/draw.h"
#include "app/testing/headless.h"

namespace tovra::test {

class WidgetFrames : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    app::DrawRecord::set_enabled(true);
    ImGui::GetIO().KeyMap[ImGuiKey_C] = 'C';
  }
  void TearDown() override {
    app::DrawRecord::set_enabled(false);
    Headless::TearDown();
  }

  // One frame drawing `draw` with the pointer at `mouse`.
  void frame(const std::function<void()>& draw, ImVec2 mouse = ImVec2(-100, -100), bool down = false,
             bool ctrl_c = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl_c;
    io.KeysDown['C'] = ctrl_c;
    app::DrawRecord::begin_frame();
    begin(mouse, down);
    draw();
    end();
    app::DrawRecord::end_frame();
  }
  // Hovers, presses and releases at `at`.
  void click(const std::function<void()>& draw, ImVec2 at) {
    frame(draw, at);
    frame(draw, at, true);
    frame(draw, at);
  }
  static const app::DrawnItem* find(app::DrawnItem::Kind kind, const std::string& text) {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == kind && d.text == text) return &d;
    return nullptr;
  }
  static const app::DrawnItem* rect(const std::string& role) { return find(app::DrawnItem::Kind::Rect, role); }
  static const app::DrawnItem* text(const std::string& t) { return find(app::DrawnItem::Kind::Text, t); }
  static ImVec2 centre(const app::DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }
};

}  // namespace tovra::test
