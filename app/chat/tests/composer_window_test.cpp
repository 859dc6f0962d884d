// The composer in the App's real window over the fake engine, typed into
// with xdotool on the test's X server as a person would.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/ui/app.h"
#include "app/ui/composer_state.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/screenshot.h"
#include "app/testing/app_steps.h"
#include "app/testing/test_util.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"
#include "proto/text.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// xdotool in the background, into the window called "Tovra". The toolkit
// reads key states once a frame, so a key is let go only after two frames
// saw it held, as a hand holds it.
class Typist {
 public:
  ~Typist() {
    if (t_.joinable()) t_.join();
  }
  void run(std::string args) {
    if (t_.joinable()) t_.join();
    done_ = false;
    t_ = std::thread([this, args] {
      const std::string cmd = "xdotool search --sync --name '^Tovra$' windowfocus --sync " + args;
      status_ = std::system(cmd.c_str());
      done_ = true;
    });
  }
  bool done() const { return done_; }
  int status() const { return status_; }

 private:
  std::thread t_;
  std::atomic<bool> done_{true};
  std::atomic<int> status_{0};
};

const DrawnItem* drawn(std::string_view text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == text) return &d;
  return nullptr;
}

constexpr const char* kFixture = R"({"own_id": "me", "servers": [{"key": "k1", "name": "Friends",
  "status": "connected", "features": ["files"],
  "channels": [{"id": 7, "kind": "text", "name": "general"}],
  "members": [{"user_id": "me", "name": "Ada", "online": true}, {"user_id": "u-bob", "name": "Bob", "online": true}]}]})";

TEST(AppWindow, ComposerTypedIntoWithXdotool) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  engine->shared().write()->settings.spellcheck = false;
  DrawRecord::set_enabled(true);

  enum class Stage { Start, Look, Suggest, Completed, Grown, Sent, Mention, Done } stage = Stage::Start;
  Typist typist;
  Clock::time_point since = Clock::now();
  std::string failure;
  float one_row = 0;
  std::string last_draft;
  int placeholder_pixels = 0;
  bool tile_ok = false, reply_texts = false, mention_rows = false;
  const chat::ChatKey key{"k1", 7};
  auto draft_of = [&](App& app) {
    auto it = app.composer().drafts.find(key);
    return it == app.composer().drafts.end() ? std::string() : it->second;
  };
  auto input_height = [] {
    const DrawnItem* d = drawn("composer:input");
    return d ? d->max.y - d->min.y : 0.0f;
  };
  auto next = [&](Stage s) {
    stage = s;
    since = Clock::now();
  };
  std::string held;  // keys down until two frames have seen them
  std::uint64_t held_from = 0;
  auto press = [&](std::string keys) {
    typist.run("keydown " + keys);
    held = std::move(keys);
    held_from = 0;
  };

  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{dir.path(), Clock::now(), std::nullopt, "Tovra", {}});
    auto step = [&](App& app, const Pixels& px) {
      if (Clock::now() - since > std::chrono::seconds(40)) {
        failure = "stuck at stage " + std::to_string(static_cast<int>(stage));
        return false;
      }
      if (!held.empty()) {
        if (!typist.done()) return true;
        if (held_from == 0) held_from = app.frames();
        if (app.frames() < held_from + 2) return true;
        typist.run("keyup " + held);
        held.clear();
        return true;
      }
      switch (stage) {
        case Stage::Start:
          if (app.frames() < 3) return true;
          next(Stage::Look);
          return true;
        case Stage::Look: {
          // The placeholder in its muted colour (the cores of its strokes;
          // their edges blend with the box).
          const DrawnItem* input = drawn("composer:input");
          if (!input) return true;
          auto near = [](std::uint32_t c, std::uint32_t want) {
            for (int shift : {0, 8, 16})
              if (std::abs(int((c >> shift) & 0xff) - int((want >> shift) & 0xff)) > 4) return false;
            return true;
          };
          for (int y = int(input->min.y); y < int(input->max.y); ++y)
            for (int x = int(input->min.x); x < int(input->min.x) + 200; ++x)
              placeholder_pixels += near(px.at(x, y), 0x7d7067);
          // A queued image and a reply target for the next frames.
          std::vector<UiAction> notices;
          app.check_attachment("k1", 7, "cat.png",
                               images::test::png_file(images::test::solid(40, 30, {200, 10, 10, 255})), notices);
          app.composer().reply_to = chat::ReplyTarget{42, "Bob"};
          typist.run("type --delay 60 'hello :sm'");
          next(Stage::Suggest);
          return true;
        }
        case Stage::Suggest:
          if (const DrawnItem* tile = drawn("attachment:tile")) {
            tile_ok = tile->max.x - tile->min.x == 110 && tile->max.y - tile->min.y == 96 &&
                      px.at(int(tile->min.x) + 55, int(tile->min.y) + 3) == 0x1e1916 &&
                      px.at(int(tile->max.x) + 2, int(tile->min.y) + 3) != 0x1e1916;
          }
          reply_texts = reply_texts || (drawn("Replying to ") && drawn("Bob"));
          if (!typist.done() || !drawn("EMOJI MATCHING :SM")) return true;
          one_row = input_height();
          press("Return");
          next(Stage::Completed);
          return true;
        case Stage::Completed: {
          const std::string d = draft_of(app);
          if (!typist.done() || d == "hello :sm") return true;
          if (!d.starts_with("hello ") || d.find(':') != std::string::npos) {
            failure = "completed into \"" + d + "\"";
            return false;
          }
          press("shift+Return");
          next(Stage::Grown);
          return true;
        }
        case Stage::Grown:
          last_draft = draft_of(app);
          // The input keeps four rows before it grows: a fifth line makes it.
          if (typist.done() && last_draft.ends_with("\n") &&
              std::count(last_draft.begin(), last_draft.end(), '\n') < 4) {
            press("shift+Return");
            return true;
          }
          if (typist.done() && last_draft.ends_with("\n")) typist.run("type --delay 60 'bye'");
          if (!typist.done() || !last_draft.ends_with("bye")) return true;
          if (input_height() < one_row + 10) {
            failure = "the input did not grow a row";
            return false;
          }
          press("Return");
          next(Stage::Sent);
          return true;
        case Stage::Sent:
          for (const auto& c : engine->calls())
            if (c.starts_with("send_message")) {
              if (c != "send_message k1 7 " + std::string(text::trim_white_space(last_draft)) +
                           " reply=42 attachments=1")
                failure = "sent: " + c;
              typist.run("type --delay 60 '@b'");
              next(Stage::Mention);
              return failure.empty();
            }
          return true;
        case Stage::Mention:
          if (!drawn("MENTION") || !drawn("Bob") || !drawn("online")) return true;
          mention_rows = true;
          next(Stage::Done);
          return false;
        case Stage::Done:
          return false;
      }
      return false;
    };
    return std::unique_ptr<WindowApp>(std::make_unique<Steps>(std::move(app), step));
  });
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  EXPECT_EQ(failure, "");
  EXPECT_EQ(stage, Stage::Done);
  EXPECT_GT(placeholder_pixels, 20);
  EXPECT_TRUE(tile_ok);
  EXPECT_TRUE(reply_texts);
  EXPECT_TRUE(mention_rows);
  EXPECT_EQ(typist.status(), 0);
}

}  // namespace
}  // namespace tovra::app

namespace tovra::app {
namespace {

bool reddish(std::uint32_t c) {
  const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xff), b = static_cast<int>(c & 0xff);
  return r > 150 && r - g > 60 && r - b > 60;
}

TEST(AppWindow, ComposerUnderlinesTheMisspelledWordOnly) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  DrawRecord::set_enabled(true);
  const chat::ChatKey key{"k1", 7};
  const std::string text = "I saw teh cat";
  Pixels shot;
  float left = 0, right = 0, top = 0, bottom = 0, text_left = 0;
  int ready_frames = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);

  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{dir.path(), Clock::now(), std::nullopt, "Tovra", {}});
    app->composer().drafts[key] = text;
    auto step = [&](App& app, const Pixels& px) {
      if (Clock::now() > deadline) return false;
      if (!std::holds_alternative<spell::Ready>(app.composer().spell.dictionary)) return true;
      if (++ready_frames < 3) return true;
      const DrawnItem* t = drawn(text);
      const DrawnItem* input = drawn("composer:input");
      if (!t || !input) return true;
      const TextStyle style{14.5f, Family::Proportional};
      text_left = t->min.x;
      left = t->min.x + measure_text(style, "I saw ").x;
      right = t->min.x + measure_text(style, "I saw teh").x;
      top = t->min.y;
      bottom = input->max.y + 3;
      shot = px;
      return false;
    };
    return std::unique_ptr<WindowApp>(std::make_unique<Steps>(std::move(app), step));
  });
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  ASSERT_GT(shot.width, 0) << "the dictionary or the text never showed";
  int red = 0, exact = 0, stray = 0;
  for (int y = static_cast<int>(top); y <= static_cast<int>(bottom); ++y)
    for (int x = static_cast<int>(text_left) - 4; x < static_cast<int>(text_left) + 300; ++x) {
      const std::uint32_t c = shot.at(x, y);
      if (!reddish(c)) continue;
      ++red;
      exact += c == 0xf24b4f;
      if (x < left - 3 || x > right + 3) ++stray;
    }
  EXPECT_GT(red, 10);
  EXPECT_GT(exact, 0);
  EXPECT_EQ(stray, 0);
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "composer_spelling.png", shot);
}

}  // namespace
}  // namespace tovra::app
