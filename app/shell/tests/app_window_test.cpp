// The real App over the fake engine in a real window on the test's X server.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/base/instance.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/testing/x11_probe.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wraps the App: after each rendered frame the test looks at it and says
// whether to go on.
class Probe final : public WindowApp {
 public:
  using Check = std::function<bool(App& app, WindowControl& window, const Pixels& pixels)>;
  Probe(std::unique_ptr<App> app, Check check, Clock::duration* deadline_after_frame)
      : app_(std::move(app)), check_(std::move(check)), deadline_after_frame_(deadline_after_frame) {}
  // Records how far off the next requested frame is, measured right after the App's update. Each
  // frame overwrites the value, so a test sees that of the last frame.
  void update(WindowControl& window) override {
    app_->update(window);
    *deadline_after_frame_ = window.repaint().deadline() - Clock::now();
  }
  // Reads the frame just drawn and hands it to the check, so pixels and App state belong to the
  // same frame. A false answer closes the window, which is how a test ends its run.
  void after_render(WindowControl& window, int w, int h) override {
    if (!check_(*app_, window, read_back_buffer(w, h))) window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
  // Points into the AppRun that run_app keeps on its stack, so it stays valid for as long as the
  // window runs.
  Clock::duration* deadline_after_frame_;
};

// What outlives a run. Sharing the engine lets a test read the recorded calls after the App is
// gone, including those made on the way out.
struct AppRun {
  std::shared_ptr<FakeEngine> engine;
  Clock::duration deadline_after_frame{};
};

// Runs the App over a fake engine built from the JSON fixture and blocks until the check returns
// false or the window closes. A link, when given, is passed on as if it came from the command
// line.
AppRun run_app(const std::string& fixture, const fs::path& home, Probe::Check check,
            std::optional<std::string> link = std::nullopt) {
  auto engine = FakeEngine::from_json(fixture, home);
  EXPECT_TRUE(engine.ok());
  AppRun r{engine.value(), {}};
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    // Fonts go in at the window's scale before the App is made, inside the callback, because the
    // window and its scale exist only from here on.
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(r.engine, AppStart{home, Clock::now(), link, "Tovra", {}});
    return std::unique_ptr<WindowApp>(std::make_unique<Probe>(std::move(app), check, &r.deadline_after_frame));
  });
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  return r;
}

// Looks for text with exactly this content in the last recorded frame and returns the first match,
// or null. The pointer reaches into that record, so it must be used before another frame is
// recorded. Turning recording off keeps the record, which is why tests can search it after the
// run.
const DrawnItem* find_text(const std::string& text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.kind == DrawnItem::Kind::Text && d.text == text) return &d;
  return nullptr;
}

// With no servers only the rail and the welcome are drawn. The pixels at x 71 and 72 sit on either
// side of the rail's right edge, which makes the rail 72 wide.
TEST(AppWindow, EmptyHomeDrawsTheRailAndTheWelcome) {
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  Pixels shot;
  // Goes on until the third frame and keeps overwriting the shot, so the pixels checked later are
  // those of the last frame, the same one the draw record holds.
  AppRun r = run_app("{}", dir.path(), [&](App& app, WindowControl&, const Pixels& px) {
    shot = px;
    return app.frames() < 3;
  });
  DrawRecord::set_enabled(false);
  ASSERT_EQ(shot.width, 1280);
  ASSERT_EQ(shot.height, 800);
  EXPECT_EQ(shot.at(10, 10), 0x15110fu);
  EXPECT_EQ(shot.at(71, 790), 0x15110fu);
  EXPECT_EQ(shot.at(72, 790), 0x26201cu);
  EXPECT_EQ(shot.at(1279, 10), 0x26201cu);
  const DrawnItem* title = find_text("Welcome to Tovra");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font, "inter-semibold");
  EXPECT_EQ(title->size, 28);
  // Some of the title's pixels are text, not the fill.
  int text_pixels = 0;
  for (int y = static_cast<int>(title->min.y); y < static_cast<int>(title->max.y); ++y)
    for (int x = static_cast<int>(title->min.x); x < static_cast<int>(title->max.x); ++x)
      text_pixels += shot.at(x, y) != 0x26201cu;
  // Proves that glyphs really reached the screen: the draw record alone would also list text that
  // was drawn invisibly.
  EXPECT_GT(text_pixels, 100);
  // The frame asks for the next one within a quarter second.
  EXPECT_LE(r.deadline_after_frame, std::chrono::milliseconds(250));
  // The device scan must be the first thing asked of the engine and the shutdown the last, so
  // nothing may call the engine after on_exit has shut it down.
  EXPECT_EQ(r.engine->calls().front(), "spawn_device_scan");
  EXPECT_EQ(r.engine->calls().back(), "shutdown");
}

TEST(AppWindow, ServerViewPanels) {
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  Pixels shot;
  run_app(R"({"servers": [{"key": "k1", "name": "Friends", "status": "connected"}]})", dir.path(),
          [&](App& app, WindowControl&, const Pixels& px) {
            shot = px;
            return app.frames() < 3;
          });
  DrawRecord::set_enabled(false);
  // Pairs of neighbouring pixels straddle each boundary: the rail covers 0 to 71, the channel
  // column 72 to 311, the conversation 312 to 1039 and the right column 1040 to 1279, both side
  // columns being 240 wide. Moving an edge by one pixel fails one of a pair.
  struct Case {
    int x;
    std::uint32_t rgb;
  } cases[] = {{0, 0x15110f}, {71, 0x15110f}, {72, 0x1e1916}, {311, 0x1e1916}, {312, 0x26201c},
               {1039, 0x26201c}, {1040, 0x1e1916}, {1279, 0x1e1916}};
  for (const auto& c : cases) EXPECT_EQ(shot.at(c.x, 790), c.rgb) << "x " << c.x;
  ASSERT_NE(find_text("Friends"), nullptr);
  EXPECT_EQ(find_text("Friends")->font, "inter-semibold");
}

// A link whose code matches a saved server's key selects that server; one that matches none opens
// the invite dialog instead.
TEST(AppWindow, CommandLineLinkOpensOnceAndMatchesASavedServer) {
  test::TempDir dir;
  // The key is the Base64 of 32 bytes; the link carries its first 9 bytes.
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  // The matching server is listed second, so selecting the first one by default would not pass.
  const std::string fixture =
      R"({"servers": [{"key": "other", "name": "A"}, {"key": ")" + key + R"(", "name": "B"}]})";
  std::optional<std::string> selected;
  // The code in this link is the first 12 characters of the key. Twelve Base64 characters of 6
  // bits make 72 bits, which are the 9 bytes mentioned above.
  run_app(fixture, dir.path(), [&](App& app, WindowControl&, const Pixels&) {
    selected = app.nav().selected_server;
    return app.frames() < 2;
  }, "tovra://example.org:7000/code/AAECAwQFBgcI");
  EXPECT_EQ(selected, key);

  std::optional<modal::OpenedLink> dialog;
  run_app(fixture, dir.path(), [&](App& app, WindowControl&, const Pixels&) {
    // Copied out of the dialog state, because the App that owns it does not outlive the run.
    if (const modal::OpenedLink* d = app.dialog_state().opened_link()) dialog = *d;
    return app.frames() < 2;
  }, "tovra://example.org/code/BBBBBBBBBBBB");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->link, "tovra://example.org/code/BBBBBBBBBBBB");
}

TEST(AppWindow, HandedOverLinkIsOpenedAtTheNextPoll) {
  test::TempDir dir;
  // Held for the whole test: the App's home must count as taken, or the second take_lock would get
  // the lock itself instead of handing its link over.
  instance::LockOutcome lock = instance::take_lock(dir.path(), std::nullopt);
  ASSERT_TRUE(lock.lock.valid());
  std::optional<Clock::time_point> written, opened;
  std::thread second;
  run_app("{}", dir.path(), [&](App& app, WindowControl&, const Pixels&) {
    // Happens on one frame only, so a single link is written, and late enough that the App is
    // already running when it arrives.
    if (app.frames() == 2) {
      // A second copy hands its link over with surrounding blanks.
      instance::LockOutcome o = instance::take_lock(dir.path(), std::string("  tovra://h/c/AAAAAAAAAAAA\n"));
      EXPECT_TRUE(o.handed_off);
      written = Clock::now();
    }
    if (app.dialog_state().opened_link()) {
      opened = Clock::now();
      return false;
    }
    // Bounds the run if the link never arrives; opened then stays empty and the assertion below
    // fails instead of the test hanging.
    return app.frames() < 400;
  });
  ASSERT_TRUE(written && opened);
  // The poll runs at most every half second and the frame loop at least every
  // quarter second; generous room for a loaded machine.
  EXPECT_LT(*opened - *written, std::chrono::seconds(5));
}

// An application that never asks for frames by itself.
class Sleepy final : public WindowApp {
 public:
  void update(WindowControl& window) override {
    ++frames;
    if (stop) window.close();
  }
  // Both members are shared between the window's thread and the worker, hence atomic.
  std::atomic<int> frames{0};
  std::atomic<bool> stop{false};
};

// A worker calls the repaint callback three times while the loop sleeps and measures how long each
// new frame takes to come.
TEST(AppWindow, RepaintFromAnotherThreadWakesTheLoop) {
  Sleepy* app = nullptr;
  std::thread worker;
  std::vector<Clock::duration> waits;
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(1.0f);
    auto a = std::make_unique<Sleepy>();
    // Keeps a plain pointer for the worker, since ownership moves to the window when the callback
    // returns.
    app = a.get();
    RepaintCallback repaint = make_repaint_callback(ctx.repaint);
    // Waits for the first frame before measuring, so the start of the window is not counted as a
    // wake-up.
    worker = std::thread([app, repaint, &waits] {
      while (app->frames < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is asleep now
        // Read before the repaint is asked for. Read afterwards, it could already include the new
        // frame, and the loop below would wait for one more that nobody requested.
        const int before = app->frames;
        const auto t0 = Clock::now();
        repaint();
        while (app->frames == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        waits.push_back(Clock::now() - t0);
      }
      // Set before the repaint: the other way round, the loop could wake, see stop still false and
      // go back to sleep without closing.
      app->stop = true;
      repaint();
    });
    return std::unique_ptr<WindowApp>(std::move(a));
  });
  // The join comes before waits is read, as the worker writes to it, and before the thread object
  // is destroyed, which would terminate the process if it were still joinable.
  worker.join();
  EXPECT_TRUE(ran.ok());
  ASSERT_EQ(waits.size(), 3u);
  // Without the wake-up the loop sleeps ten seconds a turn.
  for (auto w : waits) EXPECT_LT(w, std::chrono::seconds(5));
}

// Three mentions put their count in front of the title; a channel that is merely unread gives a
// bullet and no number.
TEST(AppWindow, TitleShowsMentionsOrABullet) {
  struct Case {
    std::string fixture;
    std::string title;
  } cases[] = {
      {R"({"servers": [{"key": "k1", "name": "A", "channels": [{"id": 1, "name": "general"}],
                        "mentions": [{"channel": 1, "count": 3}]}]})",
       "(3) Tovra"},
      {R"({"servers": [{"key": "k1", "name": "A", "channels": [{"id": 1, "name": "general"}], "unread": [1]}]})",
       "\u2022 Tovra"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::X11Probe x;
    ASSERT_TRUE(x.ok());
    std::optional<test::X11Window> found;
    run_app(c.fixture, dir.path(), [&](App& app, WindowControl&, const Pixels&) {
      if (app.frames() < 2) return true;
      // Waits inside the frame callback, so no further frame is drawn meanwhile: the title must
      // have been set by the frames already run.
      found = x.wait_for("tovra", c.title, 30);
      return false;
    });
    ASSERT_TRUE(found.has_value()) << c.title;
    EXPECT_EQ(found->title, c.title);
  }
}

// Five notices go in, oldest first, and only three, four and five may show. The second is an error
// and still gives way, so errors get no precedence over newer notices.
TEST(AppWindow, NewestThreeNoticesAsToasts) {
  const std::string fixture = R"({"notices": [{"text": "one"}, {"text": "two", "error": true}, {"text": "three"},
                                              {"text": "four", "error": true}, {"text": "five", "error": true}]})";
  // Runs once with a bug server configured and once without, because the Report button depends on
  // it. The variable is set before the App is created.
  for (bool bug_target : {true, false}) {
    if (bug_target)
      ::setenv("TOVRA_BUG_SERVER", "127.0.0.1:9/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 1);
    else
      ::unsetenv("TOVRA_BUG_SERVER");
    test::TempDir dir;
    DrawRecord::set_enabled(true);
    Pixels shot;
    run_app(fixture, dir.path(), [&](App& app, WindowControl&, const Pixels& px) {
      shot = px;
      return app.frames() < 3;
    });
    DrawRecord::set_enabled(false);
    std::vector<DrawnItem> cards;
    int copies = 0, dismisses = 0, reports = 0;
    for (const auto& d : DrawRecord::last_frame()) {
      if (d.text == "toast:error" || d.text == "toast:plain") cards.push_back(d);
      // Each comparison adds 0 or 1, so these count the buttons drawn in the last frame.
      copies += d.text == "button:Copy";
      dismisses += d.text == "button:Dismiss";
      reports += d.text == "button:Report";
    }
    ASSERT_EQ(cards.size(), 3u);
    // Newest on top: five, four (errors), then three (plain, no buttons).
    EXPECT_EQ(cards[0].text, "toast:error");
    EXPECT_EQ(cards[1].text, "toast:error");
    EXPECT_EQ(cards[2].text, "toast:plain");
    // Y grows downwards, so a card whose bottom is above the next one's top is higher up and does
    // not overlap it.
    EXPECT_LT(cards[0].max.y, cards[1].min.y);
    EXPECT_LT(cards[1].max.y, cards[2].min.y);
    EXPECT_NE(find_text("five"), nullptr);
    EXPECT_NE(find_text("three"), nullptr);
    EXPECT_EQ(find_text("two"), nullptr);
    // Two of the three visible cards are errors, and only those have buttons: two of each, with
    // Report dropping to none when no bug server is set.
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(dismisses, 2);
    EXPECT_EQ(reports, bug_target ? 2 : 0);
    // The bottom-right corner 20 from the right edge and 90 from the bottom.
    EXPECT_EQ(cards[2].max.x, 1280 - 20);
    EXPECT_EQ(cards[2].max.y, 800 - 90 - 6);
    // The error card's fill and border.
    const int x0 = static_cast<int>(cards[0].min.x), y0 = static_cast<int>(cards[0].min.y);
    EXPECT_EQ(shot.at(x0 + 5, y0 + 5), 0x4a1f1fu);
    EXPECT_EQ(shot.at(x0, y0 + 20), 0xe5484du) << std::hex << shot.at(x0 - 1, y0 + 20) << " " << shot.at(x0 + 1, y0 + 20);
    EXPECT_EQ(shot.at(static_cast<int>(cards[2].min.x) + 5, static_cast<int>(cards[2].min.y) + 5), 0x3a312bu);
  }
  ::unsetenv("TOVRA_BUG_SERVER");
}

TEST(AppWindow, OpenedLinkDialogOverADimmedBackdrop) {
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  Pixels shot;
  run_app("{}", dir.path(), [&](App& app, WindowControl&, const Pixels& px) {
    shot = px;
    return app.frames() < 3;
  }, "tovra://example.org/code/BBBBBBBBBBBB");
  DrawRecord::set_enabled(false);
  bool frame = false;
  for (const auto& d : DrawRecord::last_frame()) frame |= d.text == "modal:Open invite link";
  EXPECT_TRUE(frame);
  // Black at alpha 170 over the conversation (#26201c) and the rail (#15110f).
  auto near = [](std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0})
      if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1) return false;
    return true;
  };
  // Alpha 170 of 255 leaves a third of the colour below: 0x26 is 38, a third is 12.7, rounded to
  // 13 or 0x0d. The rail's 0x15 is 21 and becomes 7.
  EXPECT_TRUE(near(shot.at(1270, 10), 0x0d0b09)) << std::hex << shot.at(1270, 10);
  EXPECT_TRUE(near(shot.at(10, 790), 0x070605)) << std::hex << shot.at(10, 790);
}

// The fixture names a voice target but no call in progress, which is enough for the strip to
// appear with the channel's name.
TEST(AppWindow, VoiceStripWhileAJoinIsPending) {
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  Pixels shot;
  run_app(R"({"voice_target": {"server": "k1", "channel": 5},
              "servers": [{"key": "k1", "name": "Friends", "status": "connected",
                           "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}]}]})",
          dir.path(), [&](App& app, WindowControl&, const Pixels& px) {
            shot = px;
            return app.frames() < 3;
          });
  // Looked up before the name, because the panel's top edge decides which text counts below.
  const DrawnItem* panel = shots::last_item(DrawnItem::Kind::Rect, "panel:join-strip");
  const DrawnItem* glyph = shots::last_item(DrawnItem::Kind::Rect, "voice-strip:glyph");
  // The channel list may show the same name, so only text at or below the panel's top counts, and
  // the last match wins.
  std::optional<DrawnItem> name;
  for (const auto& d : DrawRecord::last_frame())
    if (d.kind == DrawnItem::Kind::Text && d.text == "Lounge" && panel && d.min.y >= panel->min.y) name = d;
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(panel && glyph && name);
  // In the server's column, near its bottom: the amber bars, then the name.
  EXPECT_GE(panel->min.x, 72);
  EXPECT_LE(panel->max.x, 312);
  EXPECT_GT(panel->min.y, 600);
  // Counts pixels within a tolerance of the accent colour rather than equal to it, since smoothed
  // edges blend with the background.
  EXPECT_GT(shots::close_pixels(shot, glyph->min, glyph->max, colour::kAccent, 12), 40);
  EXPECT_GT(name->min.x, glyph->max.x);
  EXPECT_LE(name->max.y, panel->max.y);
  int text_pixels = 0;
  // Whatever differs from the column's fill is taken as text, which shows the name was really
  // painted.
  for (int y = static_cast<int>(name->min.y); y < static_cast<int>(name->max.y); ++y)
    for (int x = static_cast<int>(name->min.x); x < static_cast<int>(name->max.x); ++x)
      text_pixels += shot.at(x, y) != 0x1e1916u;
  EXPECT_GT(text_pixels, 50);
}

}  // namespace
}  // namespace tovra::app
