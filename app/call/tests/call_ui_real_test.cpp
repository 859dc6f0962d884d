// The call's views over the real engine in a voice channel of a real
// tovra-server with a bot that shares its test-pattern screen: two people
// and the bot's stream on the stage, watching it shows its picture with a
// rate above 0, the padlock's code is the bot's, and Leave removes the call
// panel.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <regex>
#include <thread>

#include "app/testing/call_bot.h"
#include "app/testing/dialog_harness.h"
#include "app/testing/fake_video.h"
#include "app/testing/silent_engine.h"
#include "bot/driver.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {
using namespace std::chrono_literals;
using enginetest::ServerProcess;
using Kind = app::DrawnItem::Kind;

class RealCallUi : public DialogHarness {
 protected:
  // Frames until `done` holds after one (at most `limit`).
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit, Input in = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      frame(in);
      if (done()) return true;
      std::this_thread::sleep_for(15ms);
    }
    return false;
  }
  static std::size_t count(Kind kind, const std::string& t) {
    const auto& items = app::DrawRecord::last_frame();
    return std::count_if(items.begin(), items.end(), [&](const app::DrawnItem& d) { return d.kind == kind && d.text == t; });
  }
  static std::optional<std::string> text_matching(const std::regex& re) {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.kind == Kind::Text && std::regex_match(d.text, re)) return d.text;
    return std::nullopt;
  }
  std::shared_ptr<RecordingUploader> uploader_ = std::make_shared<RecordingUploader>();
};

TEST_F(RealCallUi, WatchTheBotsShareCompareCodesAndLeave) {
  ServerProcess server;
  // The bot's and engine's temporary files stay in the test's folder; the
  // old value comes back after it.
  ScopedEnv tmpdir("TMPDIR", dir_.path().string());
  auto options = enginetest::test_options(dir_.path() / "home");
  options.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
  auto engine = std::make_shared<Engine>(enginetest::start_engine(std::move(options)));
  auto key = engine->join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  const std::int64_t lounge = voice_channel_once_connected(*engine, *key, "Lounge");
  ASSERT_NE(lounge, 0);

  // The bot shares the test pattern; its call code is read from its own engine.
  CallBot bot(server.invite_link(), "Share Bot", 45);
  bot.options.screen = true;
  bot.silent = true;
  bot.start();
  ASSERT_TRUE(enginetest::eventually([&] { return bot.in_call(); }, 60s));

  app::AppStart start{dir_.path(), app::AppClock::now(), std::nullopt, "Tovra", {}};
  start.video_uploader = uploader_;
  app_ = std::make_unique<app::App>(engine, std::move(start));
  app_->nav().select_server(*key);
  engine->join_voice(*key, lounge);
  app_->call_view().stage_open = true;

  // Two people and the bot's stream.
  ASSERT_TRUE(frames_until([&] { return count(Kind::Rect, "tile:person") == 2 && rect("button:Watch Stream"); }, 60s))
      << "people " << count(Kind::Rect, "tile:person");
  EXPECT_TRUE(text("Share Bot is sharing their screen"));
  click_at(centre(*rect("button:Watch Stream")));

  // Its picture, with a measured rate above 0.
  const std::regex badge("([0-9]+)p · ([0-9]+) fps");
  std::string shown;
  ASSERT_TRUE(frames_until([&] {
    const auto t = text_matching(badge);
    if (!t) return false;
    shown = *t;
    std::smatch m;
    std::regex_match(shown, m, badge);
    return std::stoi(m[2]) > 0;
  }, 60s)) << "last badge: " << shown;
  EXPECT_EQ(count(Kind::Rect, "stream-card"), 0u);
  EXPECT_NE(rect("picture"), nullptr);
  ASSERT_FALSE(uploader_->uploads.empty());
  EXPECT_EQ(uploader_->uploads.front().name.rfind("video-", 0), 0u);

  // The padlock tells and copies the bot's code.
  const app::DrawnItem* lock = rect("panel-button:padlock");
  ASSERT_NE(lock, nullptr);
  const ImVec2 at = centre(*lock);
  std::string code;
  ASSERT_TRUE(frames_until([&] {
    code = bot.secured_code();
    return !code.empty() &&
           find(Kind::Tooltip, "End-to-end encrypted.\nCall code: " + code +
                                   "\nIf everyone sees the same code, nobody is listening in.");
  }, 60s, pointer(at)));
  click_at(at);
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), code);

  // Leave: the call panel goes.
  ASSERT_NE(rect("panel:call-panel"), nullptr);
  frames(2);
  const app::DrawnItem* leave = rect("call-button:Leave call");
  ASSERT_NE(leave, nullptr);
  click_at(centre(*leave));
  EXPECT_TRUE(frames_until([&] { return rect("panel:call-panel") == nullptr; }, 30s));
  app_->on_exit();
  app_.reset();
  bot.thread.join();
  EXPECT_TRUE(bot.result.ok()) << bot.result.message();
}

}  // namespace
}  // namespace tovra::test
