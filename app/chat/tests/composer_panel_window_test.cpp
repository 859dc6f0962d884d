// The composer panel, the GIF picker and an inline GIF in the App's real
// window over the fake engine, read back through the window's screenshot
// hook: the typing line with its dots, a queued image, the reply bar and a
// wrapped draft with an emoji picture; the picker's tiles from a local
// stand-in of the GIF service with the selected one outlined; a message's
// GIF link drawn as the animation at twice its size.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/ui/app.h"
#include "app/ui/composer_state.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/chat/gif_picker.h"
#include "app/images/gif_encode.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/screenshot.h"
#include "app/spell/spell_checker.h"
#include "app/testing/app_steps.h"
#include "app/testing/https_fake.h"
#include "app/testing/test_util.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {

using Clock = std::chrono::steady_clock;

// Finds the first item whose text matches exactly. The pointer leads into the last frame's record,
// so callers copy the corners they need within the same step.
const DrawnItem* drawn(std::string_view text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == text) return &d;
  return nullptr;
}

// Must stay equal to the link in message 1 of kFixture: the inline GIF test files its ready
// download under this key.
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
  // Filled only when done says yes. If the time runs out first it stays as constructed, which is
  // why the tests assert a width above 0 before they read pixels.
  Pixels shot;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    // The fonts need the window's scale, so they are installed in here, once the window exists and
    // before the App is made.
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(engine, AppStart{dir, Clock::now(), std::nullopt, "Tovra", {}});
    prepare(*app);
    // Returning true asks for another frame and false ends the run. The deadline is checked first,
    // so a window that never gets ready still closes.
    auto step = [&](App& app, const Pixels& px) {
      if (Clock::now() > deadline) return false;
      if (!done(app, px)) return true;
      shot = px;
      return false;
    };
    return std::unique_ptr<WindowApp>(std::make_unique<Steps>(std::move(app), step));
  });
  // Not fatal, so a failed run is reported here and the caller still gets its Pixels to check.
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  return shot;
}

TEST(AppWindow, ComposerPanelShot) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  engine->shared().write()->settings.spellcheck = false;
  // drawn() reads this record, so it must be on before the first frame. The switch is global,
  // hence the matching call that turns it off after the run.
  DrawRecord::set_enabled(true);
  const chat::ChatKey key{"k1", 7};
  std::string draft;
  // 12 times 28 characters make 336, enough for the emoji after them to land on a wrapped line.
  for (int i = 0; i < 12; ++i) draft += "a draft long enough to wrap ";
  draft += "\U0001F604 done";
  float strip_left = 0, strip_y = 0;
  ImVec2 emoji_centre;
  int settled = 0;
  const Pixels shot = run_until(
      engine, dir.path(),
      [&](App& app) {
        // This runs before the first frame, so the panel is drawn with its draft, reply and image
        // from the start.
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
          // The times are renewed on every step so that neither name grows stale while the emoji
          // atlas is still loading.
          w->servers.front().typing[7]["u-alice"] = Clock::now();
          w->servers.front().typing[7]["u-bob"] = Clock::now();
        }
        const DrawnItem* line = drawn("Alice and Bob are typing\u2026");
        const DrawnItem* emoji = drawn("composer:emoji");
        if (!line || !emoji || !drawn("Replying to ") || !drawn("cat.png")) return false;
        // The words start 28 points into the strip; taking that off gives the origin from which
        // the dots' offsets are counted.
        strip_left = line->min.x - 28;
        strip_y = (line->min.y + line->max.y) / 2;
        // Recorded positions are used directly as pixel positions in the screenshot, so the test
        // counts on one point being one pixel.
        emoji_centre = ImVec2((emoji->min.x + emoji->max.x) / 2, (emoji->min.y + emoji->max.y) / 2);
        // Until the emoji atlas is there, the emoji's square is the box's fill.
        if (px.at(static_cast<int>(emoji_centre.x), static_cast<int>(emoji_centre.y)) == 0x2f2823) return false;
        // Three good frames in all; a step that returns early in between does not reset the count.
        return ++settled >= 3;
      });
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the panel or the emoji atlas never showed";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "composer_panel.png", shot);
  // Three dots at 6, 13 and 20 points, each brighter than the gaps between.
  const int y = static_cast<int>(strip_y);
  // The sum of the three channels, from 0 to 765.
  const auto brightness = [&](float x) {
    const std::uint32_t c = shot.at(static_cast<int>(strip_left + x), y);
    return ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff);
  };
  // The dots are 7 points apart, so 3.5 further on is the middle of a gap: 9.5 lies between 6 and
  // 13. The margin of 30 keeps a faint difference from passing as a dot.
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
  // One frame in one flat colour, so any pixel inside the drawn GIF can be compared with an exact
  // value.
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
        auto& shared = *chat::gif_picker_state(app.frame_context(), app.composer()).fetcher.shared();
        // Held until prepare returns, because the entries are shared with the fetcher, which
        // guards them with this mutex.
        std::lock_guard lock(shared.mu);
        shared.entries[kGifLink].state =
            giphy::FetchReady{std::make_shared<const std::vector<std::uint8_t>>(gif->begin(), gif->end())};
      },
      [&](App&, const Pixels&) {
        const DrawnItem* embed = drawn("gif-embed");
        if (!embed) return false;
        // The corners are copied out because they are compared after the run, when the record has
        // been switched off.
        min = embed->min;
        max = embed->max;
        return true;
      });
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the inline GIF never showed";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "inline_gif.png", shot);
  // Twice the encoded 100 x 50.
  EXPECT_FLOAT_EQ(max.x - min.x, 200);
  EXPECT_FLOAT_EQ(max.y - min.y, 100);
  EXPECT_EQ(shot.at(static_cast<int>((min.x + max.x) / 2), static_cast<int>((min.y + max.y) / 2)), 0x3366ccu);
}


// A GIF of one colour, w x h.
std::string solid_gif(std::uint32_t w, std::uint32_t h, std::uint32_t rgb) {
  // Splits 0xRRGGBB into bytes: 0xd04040 becomes 0xd0, 0x40, 0x40. If encoding fails the result is
  // an empty string, and the picker test then never sees its colours.
  const images::GifEncodeFrame frame{
      images::test::solid(w, h, {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255}), {}};
  const auto gif = images::encode_gif(std::span(&frame, 1));
  return gif ? std::string(gif->begin(), gif->end()) : std::string();
}

TEST(AppWindow, GifPickerShot) {
  constexpr std::uint32_t kColours[] = {0xd04040, 0x40a040, 0x4060d0};
  // One server plays both the search API and the media host. Paths /p0.gif to /p2.gif give a
  // preview in that tile's colour, a search gives three results, and other paths, the larger
  // "downsized" files among them, get a 404.
  test::HttpsFake giphy([&](const std::string& target) {
    for (int i = 0; i < 3; ++i)
      if (target.starts_with("/p" + std::to_string(i) + ".gif"))
        return test::FakeAnswer{200, solid_gif(20, 10, kColours[i]), "image/gif"};
    if (target.find("/v1/gifs/search?") == std::string::npos) return test::FakeAnswer{404, "{}"};
    std::string data;
    // The previews are announced as 200 wide and 100, 200 and 300 high. The tiles take their shape
    // from these numbers, not from the 20 x 10 GIFs that are really served. One size comes as
    // strings and the other as plain numbers.
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      data += std::string(i ? "," : "") + R"({"id": "c)" + n + R"(", "title": "Cat )" + n + R"(", "images": {
          "fixed_width": {"url": "https://media.localhost/p)" + n + R"(.gif", "width": "200", "height": ")" +
              std::to_string(100 + 100 * i) + R"("},
          "downsized": {"url": "https://media.localhost/f)" + n + R"(.gif", "width": 480, "height": 240}}})";
    }
    return test::FakeAnswer{200, R"({"data": [)" + data + "]}"};
  });
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  {
    // The braces give up the write access before the window starts and the App needs the state
    // itself.
    auto w = engine->shared().write();
    w->settings.spellcheck = false;
    w->servers.front().features.push_back("giphy");
    w->servers.front().info.giphy_key = "key42";
  }
  DrawRecord::set_enabled(true);
  ImVec2 selected_min, selected_max;
  std::vector<ImVec2> centres;
  int settled = 0;
  const Pixels shot = run_until(
      engine, dir.path(),
      [&](App& app) {
        chat::ComposerState& c = app.composer();
        // The fake listens on a port known only at run time, so the address is put together here.
        c.gif_service.api = "https://localhost:" + std::to_string(giphy.port()) + "/v1/gifs";
        c.gif_service.media_domain = "localhost";
        c.gif_service.short_host = "i.localhost";
        // The media links in the answer name no port, so the fake's is passed separately.
        c.gif_service.media_port = static_cast<std::uint16_t>(giphy.port());
        // The fake's own authority file, against which its HTTPS certificate can be checked.
        c.gif_service.ca_file = giphy.ca_file().string();
        c.gif_picker_open = true;
        c.gif_query = "cats";
        // Nobody types in this test, so the flag that marks a new query is set by hand.
        c.gif_query_changed = true;
      },
      [&](App&, const Pixels& px) {
        const DrawnItem* outline = nullptr;
        for (const auto& d : DrawRecord::last_frame())
          if (d.text == "gif:outline") outline = &d;
        // The heading shows the query in capitals, so "cats" is looked for as "CATS" in curly
        // quotes.
        if (!outline || !drawn("GIFS FOR \u201cCATS\u201d")) return false;
        selected_min = outline->min;
        selected_max = outline->max;
        // Tiles: 113.5 left, 227 right, 340.5 -> 360 left at 119.5.
        centres = {ImVec2(selected_min.x + 113.5f, selected_min.y + 56.75f),
                   ImVec2(selected_min.x + 233 + 113.5f, selected_min.y + 113.5f),
                   ImVec2(selected_min.x + 113.5f, selected_min.y + 119.5f + 110)};
        // Columns are 227 wide with a gap of 6, hence 233 across to the second tile and 113.5 + 6
        // = 119.5 down to the third. All three points must show their own colour, so the run waits
        // for every preview to arrive.
        for (int i = 0; i < 3; ++i)
          if (px.at(static_cast<int>(centres[i].x), static_cast<int>(centres[i].y)) != kColours[i]) return false;
        return ++settled >= 2;
      });
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the picker's previews never showed";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "gif_picker.png", shot);
  // The first result is selected: its left edge carries the outline.
  bool outlined = false;
  const int y = static_cast<int>((selected_min.y + selected_max.y) / 2);
  // Tries four pixel columns around the left edge, since rounding decides which one holds the pure
  // outline colour; one hit is enough.
  for (int x = static_cast<int>(selected_min.x) - 1; x <= static_cast<int>(selected_min.x) + 2; ++x)
    outlined |= shot.at(x, y) == 0xff7a3du;
  EXPECT_TRUE(outlined);
  // The first preview's 200 x 100 scaled by 227 / 200 = 1.135.
  EXPECT_FLOAT_EQ(selected_max.x - selected_min.x, 227);
  EXPECT_FLOAT_EQ(selected_max.y - selected_min.y, 113.5f);
}


// Opens the menu with a real pointer click. Unlike the tests above it leaves the spellcheck
// setting alone, since the suggestion "the" has to come from the dictionary.
TEST(AppWindow, ComposerMenuOnAMisspelledWordShot) {
  test::TempDir dir;
  auto engine = FakeEngine::from_json(kFixture, dir.path()).value();
  DrawRecord::set_enabled(true);
  const std::string text = "I saw teh cat";
  std::thread pointer;
  bool clicked = false;
  int shown = 0;
  const Pixels shot = run_until(
      engine, dir.path(), [&](App& app) { app.composer().drafts[chat::ChatKey{"k1", 7}] = text; },
      [&](App& app, const Pixels&) {
        // A click before the dictionary is loaded would find no suggestions, so the test waits for
        // it first.
        if (!std::holds_alternative<spell::Ready>(app.composer().spell.dictionary)) return false;
        const DrawnItem* t = drawn(text);
        if (!t) return false;
        if (!clicked) {
          // A secondary click on "teh", as the pointer would make it.
          const TextStyle style{14.5f, Family::Proportional};
          const int x = static_cast<int>(t->min.x + measure_text(style, "I saw t").x);
          const int y = static_cast<int>((t->min.y + t->max.y) / 2);
          // xdotool waits and sleeps, so it runs on its own thread while the window goes on
          // drawing and handling the click. It finds the window by the title set in run_until.
          pointer = std::thread([x, y] {
            (void)std::system(("xdotool search --sync --name '^Tovra$' mousemove --window %1 --sync " +
                               std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 mousedown 3 sleep 0.3 mouseup 3")
                                  .c_str());
          });
          // Set once the click is on its way, so later steps only wait for the menu and don't
          // start a second thread.
          clicked = true;
          return false;
        }
        if (!drawn("menu:the") || !drawn("menu:Add to dictionary")) return false;
        return ++shown >= 3;
      });
  // A thread that is still joinable when destroyed ends the program. If the time ran out before
  // the click there is none to join.
  if (pointer.joinable()) pointer.join();
  DrawRecord::set_enabled(false);
  ASSERT_GT(shot.width, 0) << "the menu never opened on the word";
  (void)write_png(std::filesystem::path(TOVRA_BINARY_DIR) / "composer_menu_teh.png", shot);
}

}  // namespace
}  // namespace tovra::app
