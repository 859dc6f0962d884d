// The call's views in a real window over the fake engine on the test's X
// server, read back from the window's own frame hook: the stage with a camera
// picture (cover), the own stream's "LIVE" card and a watched stream with its
// badges, the controls bar and Leave pill, the call panel over the user
// panel; full screen with its bar; the share picker with a preview.
// (Under the suite of the window tests, which run without leak checks.)
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include <fmt/format.h>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/codecs.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/testing/window_shot.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"
#include "engine/video/test_pattern.h"

namespace tovra::app {
namespace {
using Clock = std::chrono::steady_clock;

// TOVRA_CALL_SHOTS=folder keeps the last frame of each test as PNG.
using Shot = shots::CheckedRun;
constexpr const char* kShotsFolder = "TOVRA_CALL_SHOTS";

void run(const std::string& fixture, const std::function<void(App&, FakeEngine&)>& setup, Shot::Check check) {
  shots::run_checked(kShotsFolder, fixture, setup, std::move(check));
}

const DrawnItem* item(DrawnItem::Kind kind, const std::string& text) { return shots::last_item(kind, text); }
int count(DrawnItem::Kind kind, const std::string& text) {
  int n = 0;
  for (const auto& d : DrawRecord::last_frame()) n += d.kind == kind && d.text == text;
  return n;
}

using shots::close_pixels;
using shots::near;

// The test pattern's still picture as a received frame.
std::shared_ptr<const call::RemoteFrame> pattern(std::uint32_t w, std::uint32_t h, std::uint64_t serial) {
  auto f = std::make_shared<call::RemoteFrame>();
  f->pixels = video::capture::pattern_background(w, h);
  f->serial = serial;
  f->width = w;
  f->height = h;
  return f;
}
std::uint32_t pattern_at(const call::RemoteFrame& f, float fx, float fy) {
  const std::size_t x = std::size_t(fx * float(f.width)), y = std::size_t(fy * float(f.height));
  const std::uint8_t* p = &f.pixels[(y * f.width + x) * 4];
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Ada shares her camera (and a screen with no picture yet); Bob's watched
// screen, seen by Cy.
const std::string kCall = R"({"own_id": "me", "display_name": "Ada",
  "servers": [{"key": "k1", "name": "Friends", "status": "connected",
    "channels": [{"id": 5, "kind": "voice", "name": "Lounge"}],
    "members": [{"user_id": "me", "name": "Ada", "online": true}, {"user_id": "bob", "name": "Bob", "online": true},
                {"user_id": "cy", "name": "Cy", "online": true}],
    "me": "me",
    "voice": [{"session": 1, "user_id": "me", "channel": 5, "tracks": ["camera", "screen"]},
              {"session": 4, "user_id": "bob", "channel": 5, "tracks": ["screen"]},
              {"session": 7, "user_id": "cy", "channel": 5, "mute": true}]}],
  "call": {"server": "k1", "channel": 5, "session": 1}, "voice_target": {"server": "k1", "channel": 5}})";

// Texts that read as a function's name (two lower-case words joined by an
// underscore): no view may draw one.
std::vector<std::string> code_names(const std::vector<DrawnItem>& items) {
  static const std::regex name("\\b[a-z][a-z0-9]*_[a-z0-9_]+\\b");
  std::vector<std::string> out;
  for (const auto& d : items)
    if (d.kind == DrawnItem::Kind::Text && std::regex_search(d.text, name)) out.push_back(d.text);
  return out;
}

void call_setup(App& app, FakeEngine& e) {
  {
    auto w = e.shared().write();
    w->voice->watching.insert({4, TrackKind::Screen});
    w->voice->camera_on = w->voice->screen_on = true;
    w->voice->safety_code = "31415 92653";
    w->servers.front().voice[4].tracks[0].viewers = {1, 7};
  }
  e.set_remote_frame(1, TrackKind::Camera, pattern(640, 360, 1));
  e.set_remote_frame(4, TrackKind::Screen, pattern(1280, 720, 1));
  e.set_received_tracks({{1, TrackKind::Camera}, {4, TrackKind::Screen}});
  app.nav().select_server("k1");
  app.call_view().stage_open = true;
}

TEST(AppWindow, CallStageTilesBarAndPanels) {
  Pixels shot;
  std::vector<DrawnItem> items;
  run(kCall, call_setup, [&](App& app, const Pixels& px) {
    if (app.frames() < 5) return true;
    shot = px;
    items = DrawRecord::last_frame();
    return false;
  });
  DrawRecord::set_enabled(false);
  auto find = [&](const std::string& role, int nth = 0) -> const DrawnItem* {
    for (const auto& d : items)
      if (d.text == role && nth-- == 0) return &d;
    return nullptr;
  };
  // The camera picture fills its tile (the first, Ada's own).
  const DrawnItem* cam = find("picture");
  const DrawnItem* tile = find("tile:person");
  ASSERT_TRUE(cam && tile);
  EXPECT_EQ(cam->min.x, tile->min.x);
  EXPECT_EQ(cam->max.y, tile->max.y);
  const auto frame = pattern(640, 360, 1);
  for (float f : {0.2f, 0.4f, 0.6f}) {
    const int x = int(cam->min.x + f * (cam->max.x - cam->min.x)), y = int(cam->min.y + 0.3f * (cam->max.y - cam->min.y));
    EXPECT_TRUE(near(shot.at(x, y), pattern_at(*frame, f, 0.3f), 40))
        << fmt::format("{:06x} against {:06x} at {}", shot.at(x, y), pattern_at(*frame, f, 0.3f), f);
  }
  // The own stream's card and the watched stream's badges: two LIVE badges.
  ASSERT_NE(find("stream-card"), nullptr);
  const DrawnItem* card_live = find("live-badge", 0);
  const DrawnItem* watched_live = find("live-badge", 1);
  ASSERT_TRUE(card_live && watched_live);
  EXPECT_GT(close_pixels(shot, card_live->min, card_live->max, 0xe5484d, 12), 300);
  EXPECT_GT(close_pixels(shot, watched_live->min, watched_live->max, 0xe5484d, 12), 300);
  EXPECT_NE(find("viewers-badge"), nullptr);
  EXPECT_NE(find("resolution-badge"), nullptr);
  EXPECT_NE(find("720p · 0 fps"), nullptr);
  EXPECT_NE(find("Ada is sharing their screen"), nullptr);
  EXPECT_EQ(find("button:Watch Stream"), nullptr);  // her own
  // The bar and its Leave pill.
  const DrawnItem* bar = find("controls-bar");
  const DrawnItem* pill = find("call-button:Leave call");
  ASSERT_TRUE(bar && pill);
  EXPECT_EQ(shot.at(int(bar->max.x) - 4, int(bar->max.y) - 4), 0x100d0bu);
  EXPECT_EQ(shot.at(int(pill->min.x) + 10, int((pill->min.y + pill->max.y) / 2)), 0xe5484du);
  EXPECT_NE(find("sending 0 kbps"), nullptr);
  // The call panel, 86 points, right over the user panel.
  const DrawnItem* call = find("panel:call-panel");
  const DrawnItem* user = find("panel:user-panel");
  ASSERT_TRUE(call && user);
  EXPECT_FLOAT_EQ(call->max.y - call->min.y, 86);
  EXPECT_FLOAT_EQ(call->max.y, user->min.y);
  EXPECT_NE(find("Voice Connected"), nullptr);
  EXPECT_NE(find("In voice"), nullptr);
  // The compact strip above it: the green bars, then the channel's name.
  const DrawnItem* strip = find("panel:join-strip");
  const DrawnItem* bars = find("voice-strip:glyph");
  ASSERT_TRUE(strip && bars);
  EXPECT_FLOAT_EQ(strip->max.y, call->min.y);
  EXPECT_GT(close_pixels(shot, bars->min, bars->max, 0x6cc070, 12), 40);
  const auto name = std::find_if(items.begin(), items.end(), [&](const DrawnItem& d) {
    return d.kind == DrawnItem::Kind::Text && d.text == "Lounge" && d.min.y >= strip->min.y && d.max.y <= strip->max.y;
  });
  ASSERT_NE(name, items.end());
  EXPECT_GT(name->min.x, bars->max.x);
  EXPECT_EQ(code_names(items), std::vector<std::string>{});
}

TEST(AppWindow, CallFullScreenWithItsBar) {
  Pixels shot;
  bool moved = false;
  std::optional<DrawnItem> bar, exit;
  run(kCall,
      [](App& app, FakeEngine& e) {
        call_setup(app, e);
        app.call_view().full_screen = TrackKey{4, TrackKind::Screen};
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 5) return true;
        if (!moved) {
          EXPECT_EQ(std::system("xdotool mousemove 600 400 && xdotool mousemove 640 420"), 0);
          moved = true;
          return true;
        }
        const DrawnItem* b = item(DrawnItem::Kind::Rect, "full-screen-bar");
        if (!b) return app.frames() < 300;  // the motion has not arrived yet
        bar = *b;
        if (const DrawnItem* x = item(DrawnItem::Kind::Rect, "exit-full")) exit = *x;
        shot = px;
        return false;
      });
  ASSERT_TRUE(bar && exit);
  EXPECT_FLOAT_EQ(bar->max.y - bar->min.y, 52);
  // The bar darkens the picture's top; below it the picture shows as sent.
  const auto frame = pattern(1280, 720, 1);
  const int x = shot.width / 10;
  EXPECT_TRUE(near(shot.at(x, int(bar->max.y) + 40), pattern_at(*frame, 0.1f, float(bar->max.y + 40) / float(shot.height)), 40));
  const std::uint32_t under = shot.at(x, int(bar->max.y) - 4);
  EXPECT_LT((under >> 16) & 0xff, ((pattern_at(*frame, 0.1f, 0.02f) >> 16) & 0xff) * 0.6 + 2);
  EXPECT_NE(item(DrawnItem::Kind::Text, "Bob's screen  ·  Esc or double-click to exit full screen"), nullptr);
  EXPECT_EQ(count(DrawnItem::Kind::Rect, "tile:person"), 0);  // the stage is gone
  EXPECT_EQ(code_names(DrawRecord::last_frame()), std::vector<std::string>{});
}

TEST(AppWindow, CallSharePickerWithAPreview) {
  Pixels shot;
  std::optional<DrawnItem> preview;
  run(kCall,
      [](App& app, FakeEngine& e) {
        call_setup(app, e);
        e.shared().write()->screens = {{"x11:root", "Entire screen", 1920, 1080, state::SourceKind::Screen},
                                       {"test:pattern", "Test pattern", 1920, 1080, state::SourceKind::Other}};
        app.dialog_state().open_dialog(modal::ShareScreen{});
      },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 4) return true;
        auto* fe = static_cast<FakeEngine*>(&app.engine());
        if (app.frames() == 4) {
          auto f = pattern(640, 360, 1);
          fe->set_preview_frame(video::RgbaPicture{640, 360, f->pixels});
          return true;
        }
        const DrawnItem* p = item(DrawnItem::Kind::Rect, "preview-picture");
        if (!p) return app.frames() < 30;
        preview = *p;
        shot = px;
        return false;
      });
  ASSERT_TRUE(preview);
  const auto frame = pattern(640, 360, 1);
  for (float f : {0.15f, 0.5f, 0.85f}) {
    const int x = int(preview->min.x + f * (preview->max.x - preview->min.x));
    const int y = int(preview->min.y + 0.3f * (preview->max.y - preview->min.y));
    EXPECT_TRUE(near(shot.at(x, y), pattern_at(*frame, f, 0.3f), 40)) << f;
  }
  EXPECT_NE(item(DrawnItem::Kind::Text, "SCREENS"), nullptr);
  EXPECT_NE(item(DrawnItem::Kind::Text, "PREVIEW"), nullptr);
  EXPECT_EQ(code_names(DrawRecord::last_frame()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovra::app
