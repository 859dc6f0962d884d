// The composer panel and an inline GIF in the App's real window over the
// fake engine, read back through the window's screenshot hook: the typing
// line with its dots, a queued image, the reply bar and a wrapped draft
// with an emoji picture; a message's GIF link drawn as the animation at
// twice its size.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/app.h"
#include "app/composer_state.h"
#include "app/draw.h"
#include "app/fake_engine.h"
#include "app/gif_picker.h"
#include "app/images/gif_encode.h"
#include "app/images/tests/test_pictures.h"
#include "app/screenshot.h"
#include "app/tests/test_util.h"
#include "app/theme.h"
#include "app/window.h"

namespace tovra::app {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the App; after each rendered frame `step` says whether to go on.
class Steps final : public WindowApp {
 public:
  using Step = std::function<bool(App& app, const Pixels& pixels)>;
  Steps(std::unique_ptr<App> app, Step step) : app_(std::move(app)), step_(std::move(step)) {}
  void update(WindowControl& window) override {
    app_->update(window);
    window.repaint().request_after(std::chrono::milliseconds(15));
  }
  void after_render(WindowControl& window, int w, int h) override {
    if (!step_(*app_, read_back_buffer(w, h))) window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Step step_;
};

const DrawnItem* drawn(std::string_view text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == text) return &d;
  return nullptr;
}

constexpr const char* kGifLink = "https://media.localhost/cat.gif";

constexpr const char* kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Friends",
  "status": "connected", "features": ["files"],
  "channels": [{"id": 7, "kind": "text", "name": "general"}],
  "members": [{"user_id": "me", "name": "Ada", "online": true}, {"user_id": "u-alice", "name": "Alice", "online": true},
              {"user_id": "u-bob", "name": "Bob", "online": true}],
  "history": [{"channel": 7, "complete": true, "messages": [
    {"id": 1, "author": "u-bob", "content": "look https://media.localhost/cat.gif", "at": 1700000000000}]}]}]})";

// Runs the window until `done` says so (or 60 s pass); the last frame's pixels.
Pixels run_until(std::shared_ptr<FakeEngine> engine, const std::filesystem::path& dir,
                 const std::function<void(App&)>& prepare, const std::function<bool(App&, const Pixels&)>& done) {
  Pixels shot;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{dir, Clock::now(), std::nullopt, "Tovra", {}});
    prepare(*app);
    auto step = [&](App& app, const Pixels& px) {
      if (Clock::now() > deadline) return false;
      if (!done(app, px)) return true;
      shot = px;
      return false;
    };
    return std::unique_ptr<WindowApp>(std::make_unique<Steps>(std::move(app), step));
  });
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  return shot;
}

TEST(AppWindow, ComposerPanelShot) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  engine->shared().write()->settings.spellcheck = false;
  DrawRecord::set_enabled(true);
  const chat::ChatKey key{"k1", 7};
  std::string draft;
  for (int i = 0; i < 12; ++i) draft += "a draft long enough to wrap ";
  draft += "\U0001F604 done";
  float strip_left = 0, strip_y = 0;
  ImVec2 emoji_centre;
  int settled = 0;
  const Pixels shot = run_until(
      engine, dir.path(),
      [&](App& app) {
        app.composer().drafts[key] = draft;
        app.composer().reply_to = chat::ReplyTarget{1, "Bob"};
        std::vector<UiAction> notices;
        app.check_attachment("k1", 7, "cat.png",
                             images::test::png_file(images::test::solid(40, 30, {200, 10, 10, 255})), notices);
      },
      [&](App&, const Pixels& px) {
        {
          // Both keep typing while the window runs.
          auto w = engine->shared().write();
          w->servers.front().typing[7]["u-alice"] = Clock::now();
          w->servers.front().typing[7]["u-bob"] = Clock::now();
        }
        const DrawnItem* line = drawn("Alice and Bob are typing\u2026");
        const DrawnItem* emoji = drawn("composer:emoji");
        if (!line || !emoji || !drawn("Replying to ") || !drawn("cat.png")) return false;
        strip_left = line->min.x - 28;
        strip_y = (line->min.y + line->max.y) / 2;
        emoji_centre = ImVec2((emoji->min.x + emoji->max.x) / 2, (emoji->min.y + emoji->max.y) / 2);
        // Until the emoji atlas is there, the emoji's square is the box's fill.
        if (px.at(static_cast<int>(emoji_centre.x), static_cast<int>(emoji_centre.y)) == 0x2f2823) return false;
        return ++settled >= 3;
      });
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the panel or the emoji atlas never showed";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "composer_panel.png", shot);
  // Three dots at 6, 13 and 20 points, each brighter than the gaps between.
  const int y = static_cast<int>(strip_y);
  const auto brightness = [&](float x) {
    const std::uint32_t c = shot.at(static_cast<int>(strip_left + x), y);
    return ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff);
  };
  for (float dot : {6.0f, 13.0f, 20.0f}) EXPECT_GT(brightness(dot), brightness(dot + 3.5f) + 30) << dot;
  // The emoji in the wrapped draft shows as its picture.
  const std::uint32_t emoji_pixel = shot.at(static_cast<int>(emoji_centre.x), static_cast<int>(emoji_centre.y));
  EXPECT_NE(emoji_pixel, 0x2f2823u);
}

TEST(AppWindow, InlineGifAtTwiceItsSize) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  engine->shared().write()->settings.spellcheck = false;
  DrawRecord::set_enabled(true);
  const images::GifEncodeFrame frame{images::test::solid(100, 50, {0x33, 0x66, 0xcc, 255}), {}};
  const auto gif = images::encode_gif(std::span(&frame, 1));
  ASSERT_TRUE(gif);
  ImVec2 min, max;
  const Pixels shot = run_until(
      engine, dir.path(),
      [&](App& app) {
        app.composer().gif_service.media_domain = "localhost";
        app.composer().gif_service.short_host = "i.localhost";
        // Already downloaded (downloads have their own tests).
        auto& shared = *chat::gif_picker_state(app).fetcher.shared();
        std::lock_guard lock(shared.mu);
        shared.entries[kGifLink].state =
            giphy::FetchReady{std::make_shared<const std::vector<std::uint8_t>>(gif->begin(), gif->end())};
      },
      [&](App&, const Pixels&) {
        const DrawnItem* embed = drawn("gif-embed");
        if (!embed) return false;
        min = embed->min;
        max = embed->max;
        return true;
      });
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the inline GIF never showed";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "inline_gif.png", shot);
  EXPECT_FLOAT_EQ(max.x - min.x, 200);
  EXPECT_FLOAT_EQ(max.y - min.y, 100);
  EXPECT_EQ(shot.at(static_cast<int>((min.x + max.x) / 2), static_cast<int>((min.y + max.y) / 2)), 0x3366ccu);
}

}  // namespace
}  // namespace tovra::app
