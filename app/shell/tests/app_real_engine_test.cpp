// The App over the real engine in this process, a real tovra-server on
// loopback and a second member (a headless engine, the server's owner) as
// the bot: a queued message reaches the bot, joining and the bot's coming
// and going give their sound cues, and the engine's notice of being removed
// from the server becomes a toast. A stopped server is no notice by itself
// (the engine shows it as the connection status and keeps retrying); what
// the user then asks of it is refused with one, which becomes a toast.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "engine/audio/audio_devices.h"
#include "app/testing/fake_window.h"
#include "app/testing/silent_engine.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

class AppEngine : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    auto e = Engine::start_shared(silent(app_home_.path()));
    ASSERT_TRUE(e.ok()) << e.message();
    engine_ = e.value();
    app_ = std::make_unique<App>(engine_, AppStart{app_home_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    auto b = bot_.join(server_.owner_link());
    ASSERT_TRUE(b.ok()) << b.message();
    // The user joins through the join dialog's command.
    std::vector<UiAction> join;
    join.push_back(action::JoinServer{server_.invite_link()});
    app_->dispatch(window_, join);
    ASSERT_TRUE(app_->nav().selected_server);
    key_ = *app_->nav().selected_server;
    ASSERT_EQ(key_, *b);
    ASSERT_TRUE(eventually([&] { return connected(engine_->shared(), key_) && connected(bot_.shared(), key_); },
                           60s));
  }
  void TearDown() override {
    if (app_) app_->on_exit();
    app_.reset();
    engine_.reset();
    Headless::TearDown();
  }
  static bool connected(state::SharedStateLock& lock, const std::string& key) {
    auto s = lock.read();
    const auto* server = s->find_server(key);
    return server && server->status.state == state::ConnState::Connected;
  }
  std::vector<SoundCue> frame() {
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
    return app_->last_cues();
  }
  // Runs frames until `cue` is played; false after a minute without it.
  bool frames_until(SoundCue cue) {
    return eventually([&] {
      auto cues = frame();
      return std::find(cues.begin(), cues.end(), cue) != cues.end();
    }, 60s);
  }
  std::int64_t channel(const std::string& name) {
    auto s = engine_->shared().read();
    for (const auto& c : s->find_server(key_)->channels)
      if (c.name == name) return c.id;
    ADD_FAILURE() << "no channel " << name;
    return 0;
  }
  void dispatch(UiAction a) {
    std::vector<UiAction> list;
    list.push_back(std::move(a));
    app_->dispatch(window_, list);
  }

  ServerProcess server_;
  testing::TempDir app_home_, bot_home_;
  Engine bot_ = enginetest::start_engine(silent(bot_home_.path()));
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::string key_;
};

TEST_F(AppEngine, QueuedMessageReachesTheBot) {
  const std::int64_t general = channel("general");
  dispatch(action::SendMessage{key_, general, "hello from the window", std::nullopt, {}});
  EXPECT_TRUE(eventually([&] {
    auto s = bot_.shared().read();
    const auto* v = s->find_server(key_)->find_view(general);
    return v && std::any_of(v->messages.begin(), v->messages.end(),
                            [](const Message& m) { return m.content == "hello from the window"; });
  }, 60s));
}

TEST_F(AppEngine, JoinAndTheBotsComingAndGoingSound) {
  const std::int64_t lounge = channel("Lounge");
  frame();
  dispatch(action::JoinVoice{key_, lounge});
  EXPECT_TRUE(app_->call_view().stage_open);
  ASSERT_TRUE(frames_until(SoundCue::Join)) << "no cue for the own join";
  bot_.join_voice(key_, lounge);
  ASSERT_TRUE(frames_until(SoundCue::Join)) << "no cue for the bot joining";
  bot_.leave_voice();
  ASSERT_TRUE(frames_until(SoundCue::Leave)) << "no cue for the bot leaving";
}

TEST_F(AppEngine, RemovalNoticeBecomesAToast) {
  DrawRecord::set_enabled(true);
  frame();
  const std::string me = engine_->shared().read()->own_id;
  ASSERT_TRUE(eventually([&] {
    auto s = bot_.shared().read();
    return s->find_server(key_)->member(me) != nullptr;
  }, 60s));
  bot_.send(key_, req::Kick{me});
  // The engine's notice shows as an error card.
  const bool shown = eventually([&] {
    frame();
    const auto& items = DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(),
                       [](const DrawnItem& d) { return d.text == "toast:error"; });
  }, 60s);
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(shown);
}

TEST_F(AppEngine, StoppedServerRefusalBecomesAToast) {
  frame();
  server_.stop();
  ASSERT_TRUE(eventually([&] { return !connected(engine_->shared(), key_); }, 60s));
  dispatch(action::React{key_, 1, "👍", true});
  DrawRecord::set_enabled(true);
  const bool shown = eventually([&] {
    frame();
    const auto& items = DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(), [](const DrawnItem& d) { return d.text == "toast:error"; }) &&
           std::any_of(items.begin(), items.end(), [](const DrawnItem& d) { return d.text.rfind("Couldn't react", 0) == 0; });
  }, 60s);
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(shown);
  auto s = engine_->shared().read();
  ASSERT_FALSE(s->notices.empty());
  EXPECT_EQ(s->notices.back().text, "Couldn't react: not connected to that server right now.");
}

}  // namespace
}  // namespace tovra::test
