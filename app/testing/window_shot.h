#pragma once
// The App over the fake engine in a real window on the test's X server, for
// window tests that read back what a frame drew and the pixels under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app::shots {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The App, then whatever the test adds to the frame; after each rendered
// frame the test looks and says whether to go on.
class Probe final : public WindowApp {
 public:
  using Check = std::function<bool(App&, const Pixels&)>;
  using Extra = std::function<void(App&)>;
  Probe(std::unique_ptr<App> app, Check check, Extra extra)
      : app_(std::move(app)), check_(std::move(check)), extra_(std::move(extra)) {}
  void update(WindowControl& w) override {
    app_->update(w);
    if (extra_) extra_(*app_);
  }
  void after_render(WindowControl& w, int width, int height) override {
    if (!check_(*app_, read_back_buffer(width, height))) w.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
  Extra extra_;
};

// Runs the App; after each rendered frame `check` sees it and says whether
// to go on (at most 400 frames). The last frame is kept as PNG, named after
// the test, in the folder the environment variable `shots_folder` names.
class CheckedRun final : public WindowApp {
 public:
  using Check = std::function<bool(App&, const Pixels&)>;
  CheckedRun(std::unique_ptr<App> app, Check check, const char* shots_folder)
      : app_(std::move(app)), check_(std::move(check)), shots_folder_(shots_folder) {}
  void update(WindowControl& window) override { app_->update(window); }
  void after_render(WindowControl& window, int w, int h) override {
    const Pixels px = read_back_buffer(w, h);
    if (++frames_ <= 400 && check_(*app_, px)) return;
    if (const char* dir = std::getenv(shots_folder_); dir && *dir) {
      const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
      (void)write_png(std::filesystem::path(dir) / (std::string(t->name()) + ".png"), px);
    }
    window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
  const char* shots_folder_;
  int frames_ = 0;
};

// Runs the App over `fixture` after `setup` until `check` says stop (see
// CheckedRun); the engine it ran over.
inline std::shared_ptr<FakeEngine> run_checked(const char* shots_folder, const std::string& fixture,
                                               const std::function<void(App&, FakeEngine&)>& setup,
                                               CheckedRun::Check check) {
  test::TempDir home;
  auto engine = FakeEngine::from_json(fixture, home.path()).value();
  WindowOptions options;
  options.title = "Tovra";
  DrawRecord::set_enabled(true);
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{home.path(), Clock::now(), std::nullopt, "Tovra", {}});
    setup(*app, *engine);
    return std::unique_ptr<WindowApp>(std::make_unique<CheckedRun>(std::move(app), check, shots_folder));
  });
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  return engine;
}

// The last recorded frame's item of `kind` named `text`.
inline const DrawnItem* last_item(DrawnItem::Kind kind, const std::string& text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.kind == kind && d.text == text) return &d;
  return nullptr;
}

struct Shot {
  Pixels pixels;
  std::vector<DrawnItem> items;
  std::shared_ptr<FakeEngine> engine;
};

// Runs the App over `fixture` for `frames` frames after `setup`; the last
// frame's pixels and record, also written as `name`.png into the folder the
// environment variable `shots_folder` names, when set.
inline Shot run_shot(const char* shots_folder, const std::string& name, const std::string& fixture,
                     const std::function<void(App&)>& setup, Probe::Extra extra = {}, int frames = 6) {
  test::TempDir dir;
  if (test::X11Probe x; x.ok()) x.park_pointer();
  DrawRecord::set_enabled(true);
  Shot shot;
  auto engine = FakeEngine::from_json(fixture, dir.path());
  EXPECT_TRUE(engine.ok()) << (engine.ok() ? "" : engine.message());
  shot.engine = engine.value();
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(shot.engine, AppStart{dir.path(), Clock::now(), std::nullopt, "Tovra", {}});
    setup(*app);
    return std::unique_ptr<WindowApp>(std::make_unique<Probe>(
        std::move(app),
        [&](App& a, const Pixels& px) {
          shot.pixels = px;
          shot.items = DrawRecord::last_frame();
          return a.frames() < static_cast<std::uint64_t>(frames);
        },
        extra));
  });
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  if (const char* out = std::getenv(shots_folder))
    EXPECT_TRUE(write_png(fs::path(out) / (name + ".png"), shot.pixels).ok());
  return shot;
}

inline const DrawnItem* find(const Shot& s, const std::string& text, DrawnItem::Kind kind = DrawnItem::Kind::Text) {
  for (const auto& d : s.items)
    if (d.kind == kind && d.text == text) return &d;
  return nullptr;
}
inline const DrawnItem* rect(const Shot& s, const std::string& role) { return find(s, role, DrawnItem::Kind::Rect); }
// The text drawn between two x positions (a column of the window).
inline const DrawnItem* find_in(const Shot& s, const std::string& text, float min_x, float max_x) {
  for (const auto& d : s.items)
    if (d.kind == DrawnItem::Kind::Text && d.text == text && d.min.x >= min_x && d.min.x < max_x) return &d;
  return nullptr;
}
inline ImVec2 plus(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }

inline ImVec2 centre(const DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }
inline std::uint32_t pixel(const Shot& s, ImVec2 p) { return s.pixels.at(static_cast<int>(p.x), static_cast<int>(p.y)); }
// Whether `have` is within `tolerance` of `want` in every channel.
inline bool near(std::uint32_t have, std::uint32_t want, int tolerance = 6) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((have >> shift) & 0xff) - int((want >> shift) & 0xff)) > tolerance) return false;
  return true;
}
// Pixels of the rectangle close to `rgb` (each channel within `tolerance`).
inline int close_pixels(const Pixels& px, ImVec2 min, ImVec2 max, std::uint32_t rgb, int tolerance = 24) {
  int n = 0;
  for (int y = std::max(0, int(min.y)); y < std::min(px.height, int(max.y)); ++y)
    for (int x = std::max(0, int(min.x)); x < std::min(px.width, int(max.x)); ++x) n += near(px.at(x, y), rgb, tolerance);
  return n;
}

}  // namespace tovra::app::shots
