#pragma once
// The App over the fake engine, headless, for the dialogs' tests: frames
// driven by hand with the pointer, keys and typed characters given per
// frame, the draw record on, and helpers that find what a frame drew.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/testing/fake_window.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"

namespace tovra::test {

// One frame's input.
struct Input {
  ImVec2 mouse{-100, -100};
  bool down = false;
  bool escape = false, enter = false;
  float wheel = 0;
  std::string typed;
};
inline Input pointer(ImVec2 at, bool down = false) {
  Input i;
  i.mouse = at;
  i.down = down;
  return i;
}
inline Input key_enter() {
  Input i;
  i.enter = true;
  return i;
}
inline Input key_escape() {
  Input i;
  i.escape = true;
  return i;
}
inline Input typing(std::string text) {
  Input i;
  i.typed = std::move(text);
  return i;
}

class DialogHarness : public Headless {
 protected:
  static constexpr int kEscape = 256, kEnter = 257;

  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 258;
    io.KeyMap[ImGuiKey_Backspace] = 259;
    io.KeyMap[ImGuiKey_Tab] = 260;
    app::DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    app::DrawRecord::set_enabled(false);
    if (app_) app_->on_exit();
    app_.reset();
    Headless::TearDown();
  }
  void start(const std::string& fixture = "{}", std::optional<app::PictureSeams> pictures = std::nullopt) {
    engine_ = app::FakeEngine::from_json(fixture, dir_.path()).value();
    start_over(engine_, std::move(pictures));
  }
  // The App over another engine (the fake's helpers then do not apply).
  void start_over(std::shared_ptr<EngineApi> engine, std::optional<app::PictureSeams> pictures = std::nullopt) {
    app::AppStart s{dir_.path(), app::AppClock::now(), std::nullopt, "Tovra", {}};
    s.pictures = std::move(pictures);
    // The real clock until a test sets `fake_now_`.
    s.clock = [this] { return fake_now_ ? *fake_now_ : app::AppClock::now(); };
    s.platform = platform_;
    app_ = std::make_unique<app::App>(std::move(engine), std::move(s));
    frame();
  }

  void frame() { frame(Input{}); }
  void frame(const Input& in) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = in.mouse;
    io.MouseDown[0] = in.down;
    io.MouseWheel = in.wheel;
    io.KeysDown[kEscape] = in.escape;
    io.KeysDown[kEnter] = in.enter;
    if (!in.typed.empty()) io.AddInputCharactersUTF8(in.typed.c_str());
    ImGui::NewFrame();
    app::DrawRecord::begin_frame();
    app_->update(window_);
    app::DrawRecord::end_frame();
    ImGui::Render();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Presses Enter for one frame (and lets go).
  void press_enter() {
    frame(key_enter());
    frame();
  }
  void press_escape() {
    frame(key_escape());
    frame();
  }
  void type(const std::string& text) {
    frame(typing(text));
    frame();
  }
  // Hovers, presses and releases at `at`.
  void click_at(ImVec2 at) {
    frame(pointer(at));
    frame(pointer(at, true));
    frame(pointer(at));
  }

  static const app::DrawnItem* find(app::DrawnItem::Kind kind, const std::string& text) {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == kind && d.text == text) return &d;
    return nullptr;
  }
  static const app::DrawnItem* text(const std::string& t) { return find(app::DrawnItem::Kind::Text, t); }
  static const app::DrawnItem* rect(const std::string& role) { return find(app::DrawnItem::Kind::Rect, role); }
  // Some text of the frame contains `part`.
  static bool shows(const std::string& part) {
    const auto& items = app::DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(), [&](const app::DrawnItem& d) {
      return d.kind == app::DrawnItem::Kind::Text && d.text.find(part) != std::string::npos;
    });
  }
  static ImVec2 centre(const app::DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }
  // Clicks the button labelled `label`; false when the frame has none.
  bool click(const std::string& label) {
    frames(2);  // a frame that changed size settles first
    const app::DrawnItem* b = rect("button:" + label);
    if (!b) return false;
    click_at(centre(*b));
    return true;
  }

  // Engine calls since the App was made, less the start's device scan and
  // the focus every frame stores.
  std::vector<std::string> calls() {
    auto c = engine_->calls();
    c.erase(c.begin());
    std::erase_if(c, [](const std::string& l) { return l.rfind("window_focused", 0) == 0; });
    return c;
  }
  std::size_t count_calls(const std::string& prefix) {
    const auto c = engine_->calls();
    return std::count_if(c.begin(), c.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // Opens `d` and lets its frame settle (it sizes itself to its content).
  void open(app::ModalDialog d) {
    app_->dialog_state().open_dialog(std::move(d));
    frames(3);
  }
  template <typename T>
  const T* dialog() const {
    return app_->dialog_state().dialog ? std::get_if<T>(&*app_->dialog_state().dialog) : nullptr;
  }

  TempDir dir_;
  std::shared_ptr<app::FakeEngine> engine_;
  std::optional<app::AppClock::time_point> fake_now_;
  // The desktop services the next App is handed (a test sets them before start).
  app::Platform platform_;
  std::unique_ptr<app::App> app_;
  FakeWindow window_;
};

}  // namespace tovra::test
