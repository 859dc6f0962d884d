// Message texts over the real engine and a real tovra-server, in a real
// window on the test's X server: a bot posts the sample (with the token of
// a custom emoji the owner uploaded) and an invite link; the window shows
// the emoji's own picture, and a real click on the invite asks to join it,
// with the link as written.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"
#include "bot/driver.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {
using namespace std::chrono_literals;
using enginetest::ServerProcess;

// An invite to some other community: following it opens the join question.
constexpr const char* kInvite = "tovra://chat.example.org/AbCdEf/AAAAAAAAAAAA";

// Puts the real App in the window and passes each rendered frame to a check, together with the
// pixels just drawn. The check drives the test from inside the frame loop: while it returns true
// the window stays open, and its first false closes it.
class Probe final : public app::WindowApp {
 public:
  using Check = std::function<bool(app::App&, const app::Pixels&)>;
  Probe(std::unique_ptr<app::App> app, Check check) : app_(std::move(app)), check_(std::move(check)) {}
  void update(app::WindowControl& w) override {
    app_->update(w);
    // Asks for another frame at once, so frames keep coming without input and the check's frame
    // limits are sure to run out.
    w.repaint().request_now();
  }
  void on_exit() override { app_->on_exit(); }
  void after_render(app::WindowControl& w, int width, int height) override {
    if (!check_(*app_, app::read_back_buffer(width, height))) w.close();
  }
  ImVec4 clear_color() const override { return app_->clear_color(); }

 private:
  std::unique_ptr<app::App> app_;
  Check check_;
};

// Takes a pixel as 0xRRGGBB. The uploaded square's 230, 20, 20 passes with room for small changes
// in drawing: red must be above 200, green and blue below 60.
bool reddish(std::uint32_t px) { return (px >> 16) > 200 && ((px >> 8) & 0xff) < 60 && (px & 0xff) < 60; }

TEST(MarkdownReal, BotsSampleWithACustomEmojiAndAnInviteClick) {
  // RTLD_NODELETE keeps the software GL driver mapped until the process ends. The results are
  // ignored, so a name that doesn't load changes nothing.
  for (const char* driver : {"swrast_dri.so", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
  ServerProcess server;
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  const auto home = dir.path() / "home";
  std::shared_ptr<Engine> engine =
      std::make_shared<Engine>(enginetest::start_engine(enginetest::test_options(home)));
  auto key = engine->join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    const auto* s = st->find_server(*key);
    return s && enginetest::is(s->status, state::ConnState::Connected);
  }, 60s));

  // The owner uploads a red custom emoji.
  engine->add_emoji(*key, "redsquare", images::test::png_file(images::test::solid(64, 64, {230, 20, 20, 255})), false);
  // The id is known only once the emoji is back in the shared state, and the sample's token can't
  // be built without it.
  std::string emoji_id;
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    for (const auto& e : st->find_server(*key)->info.emojis)
      if (e.name == "redsquare") emoji_id = e.id;
    return !emoji_id.empty();
  }, 60s));

  const std::string sample = "**bold** *italics* `code` @Owner <:redsquare:" + emoji_id + "> 😄\n> quoted";
  bot::Options options;
  options.join = server.invite_link();
  options.name = "Markdown Bot";
  options.say = {sample, kInvite};
  options.gap = 0.2f;
  options.seconds = 5;
  // Written by the bot's thread, so it may be read only after that thread is joined.
  Status bot_result;
  std::jthread bot([&] {
    bot::Hooks hooks;
    hooks.engine_options = [](EngineOptions& eo) { eo.session_timing = enginetest::test_timing(); };
    bot_result = bot::run(options, [](std::string_view) {}, hooks);
  });
  // Both messages must be in the engine's state before the window opens; the frame limits below
  // then cover only drawing and clicking.
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    int seen = 0;
    for (const auto& [channel, view] : st->find_server(*key)->views)
      for (const auto& m : view.messages) seen += m.content == sample || m.content == kInvite;
    return seen == 2;
  }, 60s));

  app::DrawRecord::set_enabled(true);
  X11Probe x;
  ASSERT_TRUE(x.ok());
  std::optional<X11Window> win;
  app::Pixels shot;
  bool picture = false;
  std::optional<std::string> asked;
  std::jthread clicker;
  std::atomic<bool> clicked{false};
  int frames = 0, clicked_at = 0, clicks = 0;
  app::WindowOptions wo;
  wo.title = "Tovra markdown real";
  auto ran = app::run_window(wo, [&](app::CreateContext& ctx) -> Result<std::unique_ptr<app::WindowApp>> {
    app::install_fonts(ctx.window.scale());
    app::AppStart start{home, app::AppClock::now(), std::nullopt, "Tovra", {}};
    auto a = std::make_unique<app::App>(engine, std::move(start));
    return std::unique_ptr<app::WindowApp>(std::make_unique<Probe>(std::move(a), [&](app::App& a, const app::Pixels& px) {
      ++frames;
      const auto& items = app::DrawRecord::last_frame();
      // First phase: no click until the emoji's middle pixel is red, which a placeholder of
      // another colour would not pass. It gives up at frame 3000.
      if (!picture) {
        // The custom emoji's square, once its own picture fills it.
        for (const auto& d : items)
          if (d.kind == app::DrawnItem::Kind::Rect && d.text == "markdown:custom-emoji" &&
              reddish(px.at(int((d.min.x + d.max.x) / 2), int((d.min.y + d.max.y) / 2)))) {
            picture = true;
            shot = px;
          }
        return frames < 3000;
      }
      if (a.dialog_state().dialog)
        if (const auto* opened = std::get_if<app::modal::OpenedLink>(&*a.dialog_state().dialog)) asked = opened->link;
      if (asked) return false;
      // A click that opened nothing (the rows moved under it while a slow
      // run laid out the pictures) is made again where the link is now.
      if (clicked_at && clicked && frames > clicked_at + 300 && clicks < 4) clicked_at = 0;
      if (!clicked_at) {
        for (const auto& d : items)
          if (d.kind == app::DrawnItem::Kind::Text && d.text == kInvite) {
            win = x.wait_for("tovra", {}, 30);
            if (!win) return false;
            const int cx = int((d.min.x + d.max.x) / 2), cy = int((d.min.y + d.max.y) / 2);
            clicked_at = frames;
            ++clicks;
            clicked = false;
            const std::string id = std::to_string(win->id);
            // xdotool runs on its own thread because the window must go on drawing and taking
            // events meanwhile. The id and the position are copied, as they are gone when this
            // callback returns.
            clicker = std::jthread([&, id, cx, cy] {
              run("/usr/bin/xdotool", {"mousemove", "--window", id, std::to_string(cx), std::to_string(cy)});
              // Leaves time for frames with the pointer resting on the link before the button goes
              // down.
              std::this_thread::sleep_for(300ms);
              clicked = run("/usr/bin/xdotool", {"click", "1"}).status == 0;
            });
            break;
          }
        return clicked_at || frames < 3000;
      }
      // Counted from the latest click: one made at frame 500 ends the wait at frame 3500.
      return frames < clicked_at + 3000;
    }));
  });
  // The thread writes to clicked, which is declared after clicker and so destroyed before it;
  // joining here keeps that write valid and settles the value checked below.
  if (clicker.joinable()) clicker.join();
  app::DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << ran.message();
  // Saves the frame in which the emoji first showed, only when the variable names a file.
  if (const char* out = std::getenv("TOVRA_MARKDOWN_REAL_SHOT"); out && picture) {
    ASSERT_TRUE(app::write_png(out, shot).ok());
  }
  EXPECT_TRUE(picture) << "the custom emoji's picture never showed";
  EXPECT_TRUE(clicked);
  ASSERT_TRUE(asked.has_value()) << "the invite click asked nothing";
  EXPECT_EQ(*asked, kInvite);

  // The bot's run must be over before its result is read.
  bot.join();
  engine->shutdown();
  EXPECT_TRUE(bot_result.ok()) << bot_result.message();
}

}  // namespace
}  // namespace tovra::test
