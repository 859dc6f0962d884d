#pragma once
// The whole App over the fake engine in a toolkit context without a window,
// one frame at a time, with input put in the way the toolkit and the window
// deliver it: the pointer's position and primary button, keys held down
// (through the key map) and typed characters (full code points). Tests read
// back the frame's record of drawn texts and shapes, the cursor the frame
// chose, the App and the engine's call log.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/app.h"
#include "app/toolkit/char_input.h"
#include "app/toolkit/draw.h"
#include "app/text/emoji_text.h"
#include "app/fixture/fake_engine.h"
#include "app/toolkit/key_events.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/testing/fake_window.h"

namespace tovra::test {

// What a frame gets as input.
struct FrameInput {
  ImVec2 mouse{-100, -100};
  bool down = false;                // the primary button
  std::vector<ImGuiKey> keys;       // held during this frame
  std::u32string typed;             // characters typed before it
  bool right_down = false;          // the secondary button
};

class AppDriver : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDoubleClickTime = 0;
    // Each named key at its own index.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    // No GL here: the emoji atlas, should it arrive, becomes a stand-in.
    platform_.upload_atlas = [](const emoji::ColourImage&) { return reinterpret_cast<ImTextureID>(1); };
  }
  void TearDown() override {
    app::key_events().release_all();
    app::DrawRecord::set_enabled(false);
    app_.reset();
    Headless::TearDown();
  }

  // The App over a fake engine filled from `fixture`, and two frames (the
  // toolkit settles its layout over the first).
  void start(std::string_view fixture) {
    engine_ = app::FakeEngine::from_json(fixture, dir_.path()).value();
    app::AppStart s{dir_.path(), app::AppClock::now(), std::nullopt, "Tovra", {}};
    s.platform = platform_;
    app_ = std::make_unique<app::App>(engine_, std::move(s));
    app::DrawRecord::set_enabled(true);
    frame();
    frame();
  }

  // One frame; returns the mouse cursor it chose.
  ImGuiMouseCursor frame(const FrameInput& in) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = in.mouse;
    io.MouseDown[0] = in.down;
    io.MouseDown[1] = in.right_down;
    for (bool& k : io.KeysDown) k = false;
    for (ImGuiKey k : in.keys) io.KeysDown[k] = true;
    for (char32_t c : in.typed) app::char_input().push(c);
    ImGui::NewFrame();
    app::char_input().new_frame();
    app::DrawRecord::begin_frame();
    app_->update(window_);
    app::DrawRecord::end_frame();
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ImGui::Render();
    return cursor;
  }
  ImGuiMouseCursor frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false) {
    return frame(FrameInput{mouse, down, {}, {}});
  }
  // Frames fed by the window's ordered key queue (key_events) instead of
  // held keys, until it is empty and one frame more; the pointer rests.
  int frames_from_queue() {
    int frames = 0;
    do {
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = ImVec2(-100, -100);
      io.MouseDown[0] = io.MouseDown[1] = false;
      const bool more = app::key_events().apply(io, app::char_input());
      ImGui::NewFrame();
      app::char_input().new_frame();
      app::DrawRecord::begin_frame();
      app_->update(window_);
      app::DrawRecord::end_frame();
      ImGui::Render();
      ++frames;
      if (!more) break;
    } while (frames < 100);
    return frames;
  }

  // The pointer rests at `at`, then the primary button goes down and up.
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at);
  }

  // The last frame's first drawn text that starts with `text`.
  const app::DrawnItem* drawn(std::string_view text) const {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == app::DrawnItem::Kind::Text && d.text.starts_with(text)) return &d;
    return nullptr;
  }
  // Its middle; off the window (and a test failure) when not drawn.
  ImVec2 middle_of(std::string_view text) const {
    if (const app::DrawnItem* d = drawn(text)) return ImVec2((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2);
    ADD_FAILURE() << "not drawn: " << text;
    return ImVec2(-100, -100);
  }

  TempDir dir_;
  // The desktop services the App is handed (a test adds its own before start).
  app::Platform platform_;
  std::shared_ptr<app::FakeEngine> engine_;
  std::unique_ptr<app::App> app_;
  FakeWindow window_;
};

}  // namespace tovra::test
