// The call header over the real engine in a call with a bot on a real
// tovra-server: the encryption badge waits for the keys, then shows the code
// the bot shows too, and a click copies it.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/call/call_header.h"
#include "app/toolkit/draw.h"
#include "app/testing/call_bot.h"
#include "app/testing/headless.h"
#include "app/testing/silent_engine.h"
#include "app/testing/test_util.h"
#include "bot/driver.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {
using namespace std::chrono_literals;
using enginetest::ServerProcess;

// No devices in either direction: the call's audio runs on the clock alone.
void silent_audio(EngineOptions& o) {
  o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
}

class RealCallHeader : public Headless {
 protected:
  // Draws the header over the live state once the own call is listed in
  // the channel beside the bot; the badge's text and middle.
  std::optional<std::pair<std::string, ImVec2>> frame(EngineApi& engine, const std::string& key,
                                                      std::vector<app::UiAction>& actions, ImVec2 mouse = {-100, -100},
                                                      bool down = false) {
    auto st = engine.shared().read();
    const auto* server = st->find_server(key);
    if (!server || !st->voice) return std::nullopt;
    const auto listed = std::count_if(server->voice.begin(), server->voice.end(),
                                      [&](const auto& p) { return p.second.channel_id == st->voice->channel_id; });
    if (listed < 2 || !server->voice.contains(st->voice->session)) return std::nullopt;
    const stage::CallRecord call = stage::call_record(*st->voice);
    app::DrawRecord::set_enabled(true);
    app::DrawRecord::begin_frame();
    begin(mouse, down);
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    stage::CallHeader h{chat_, value_, mode_, *server, call, true, actions, {}};
    stage::call_header(h);
    end();
    app::DrawRecord::end_frame();
    app::DrawRecord::set_enabled(false);
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text.rfind("badge:", 0) == 0)
        return std::pair{d.text.substr(6), ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2)};
    return std::nullopt;
  }

  bool chat_ = true;
  std::uint32_t value_ = 0;
  std::uint8_t mode_ = stage::kGridView;
};

TEST_F(RealCallHeader, BadgeTurnsToTheBotsCodeAndCopiesIt) {
  ServerProcess server;
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  auto options = enginetest::test_options(dir.path() / "home");
  silent_audio(options);
  auto engine = std::make_shared<Engine>(enginetest::start_engine(std::move(options)));
  auto key = engine->join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  const std::int64_t lounge = voice_channel_once_connected(*engine, *key, "Lounge");
  ASSERT_NE(lounge, 0);

  // The bot is in the call first, so the own call starts with a peer whose
  // key is not there yet.
  CallBot bot(server.invite_link(), "Header Bot", 20);
  bot.start();
  ASSERT_TRUE(enginetest::eventually([&] { return bot.in_call(); }, 60s));
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    const auto* s = st->find_server(*key);
    return s && std::any_of(s->voice.begin(), s->voice.end(),
                            [&](const auto& p) { return p.second.channel_id == lounge; });
  }, 60s));
  std::promise<void> thaw;
  bot.freeze(thaw.get_future().share());
  engine->join_voice(*key, lounge);

  std::vector<app::UiAction> actions;
  std::vector<std::string> shown;  // each badge text as it changed
  ImVec2 badge_at;
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::string want;
  bool thawed = false;
  while (std::chrono::steady_clock::now() < end) {
    // Once the own call is listed beside the frozen bot, let the bot go on.
    if (!thawed && !shown.empty()) {
      thaw.set_value();
      thawed = true;
    }
    if (auto b = frame(*engine, *key, actions)) {
      if (shown.empty() || shown.back() != b->first) shown.push_back(b->first);
      badge_at = b->second;
      const std::string code = bot.secured_code();
      want = "End-to-end encrypted · call code " + code;
      if (!code.empty() && b->first == want) break;
    }
    std::this_thread::yield();
  }
  if (!thawed) thaw.set_value();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "Exchanging encryption keys…");
  ASSERT_EQ(shown.back(), want);
  EXPECT_EQ(want.size(), std::string("End-to-end encrypted · call code ").size() + 29);
  EXPECT_TRUE(actions.empty());

  // Press and release over the badge.
  const std::string code = bot.secured_code();
  frame(*engine, *key, actions, badge_at, true);
  frame(*engine, *key, actions, badge_at, false);
  ASSERT_EQ(actions.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<app::action::CopyText>(actions[0]));
  EXPECT_EQ(std::get<app::action::CopyText>(actions[0]).text, code);

  engine->leave_voice();
  engine->shutdown();
  bot.thread.join();
  EXPECT_TRUE(bot.result.ok()) << bot.result.message();
}

}  // namespace
}  // namespace tovra::test
