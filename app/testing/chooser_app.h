#pragma once
// The App over the fake engine with the client's own picture seams, driven
// a frame at a time without a window: what the chooser tests share, whether
// their dialogs come from a scripted portal or from GTK's own chooser.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fixture/fake_engine.h"
#include "app/images/file_choosers.h"
#include "app/images/testing/fake_portal.h"
#include "app/images/testing/test_pictures.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "app/toolkit/draw.h"
#include "app/ui/app.h"

namespace tovra::test {

class QuietWindow final : public app::WindowControl {
 public:
  void set_title(const std::string&) override {}
  void restore_and_focus() override {}
  void close() override {}
  void set_fullscreen(bool) override {}
  bool focused() const override { return true; }
  bool minimised() const override { return false; }
  float scale() const override { return 1.0f; }
  app::RepaintSignal& repaint() override { return signal; }
  app::RepaintSignal signal;
};

// One connected server with one text channel (5).
inline const std::string kChooserServer =
    R"({"servers": [{"key": "k1", "name": "One", "status": "connected",
                     "channels": [{"id": 5, "kind": "text", "name": "general"}]}]})";

class ChooserApp : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    // Results a test before this one left in the process-wide lists.
    (void)images::take_picked_images();
    (void)images::take_picked_folders();
    (void)images::take_dialog_closed();
  }
  // A fresh engine and App whose choosers run through `dialogs`.
  void start_app(std::shared_ptr<images::NativeDialogs> dialogs) {
    engine_ = app::FakeEngine::from_json(kChooserServer, dir_.path()).value();
    app::AppStart s{dir_.path(), app::AppClock::now(), std::nullopt, "Tovra", {}};
    s.pictures = app::default_picture_seams(std::move(dialogs));
    app_ = std::make_unique<app::App>(engine_, std::move(s));
  }
  void frame() {
    ImGui::NewFrame();
    app::DrawRecord::begin_frame();
    app_->update(window_);
    app::DrawRecord::end_frame();
    ImGui::Render();
  }
  std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path p = dir_.path() / name;
    write_file(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }
  std::vector<state::Notice> notices() { return engine_->shared().read()->notices; }

  // Declared in this order so the App goes before the portal and its bus.
  TempDir dir_;
  std::optional<images::test::PrivateBus> bus_;
  std::unique_ptr<images::test::FakePortal> portal_;
  std::shared_ptr<app::FakeEngine> engine_;
  std::unique_ptr<app::App> app_;
  QuietWindow window_;
  const images::test::Bytes png_ = images::test::png_file(images::test::solid(40, 30, {200, 10, 10, 255}));
};

}  // namespace tovra::test
