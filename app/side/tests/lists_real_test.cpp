// The lists over the real engine, a real tovra-server and two bots: both
// bots show online in the member list; a bot in a voice channel shows under
// it in the channel list and gets the mute mark once it mutes; a bot's
// direct message shows in the home list with its mention count.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/side/dm_lists.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"
#include "engine/audio/audio_devices.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "app/testing/fake_window.h"
#include "app/testing/silent_engine.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

class ListsReal : public Headless {
 protected:
  void frame() {
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  bool drawn(const std::string& text, DrawnItem::Kind kind) {
    const auto& items = DrawRecord::last_frame();
    return std::any_of(items.begin(), items.end(), [&](const DrawnItem& d) { return d.kind == kind && d.text == text; });
  }
  // Frames until `text` (or a shape of that role) is drawn; false after a minute.
  bool frames_until(const std::string& text, DrawnItem::Kind kind = DrawnItem::Kind::Rect) {
    return eventually([&] {
      frame();
      return drawn(text, kind);
    }, 60s);
  }

  App* app_ = nullptr;
  FakeWindow window_;
};

TEST_F(ListsReal, BotsInTheMemberListTheVoiceChannelAndTheHomeList) {
  DrawRecord::set_enabled(true);
  ServerProcess server;
  testing::TempDir home, a_home, b_home;
  Engine bot_a = enginetest::start_engine(silent(a_home.path()));
  Engine bot_b = enginetest::start_engine(silent(b_home.path()));
  auto key = bot_a.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(bot_b.join(server.invite_link()).ok());
  auto e = Engine::start_shared(silent(home.path()));
  ASSERT_TRUE(e.ok()) << e.message();
  std::shared_ptr<Engine> engine = e.value();
  auto app = std::make_unique<App>(engine, AppStart{home.path(), AppClock::now(), std::nullopt, "Tovra", {}});
  app_ = app.get();
  std::vector<UiAction> join;
  join.push_back(action::JoinServer{server.invite_link()});
  app->dispatch(window_, join);
  ASSERT_TRUE(eventually([&] {
    return connected(engine->shared(), *key) && connected(bot_a.shared(), *key) &&
           connected(bot_b.shared(), *key);
  }, 60s));
  const std::string a_id = bot_a.shared().read()->own_id, b_id = bot_b.shared().read()->own_id;
  const std::string me = engine->shared().read()->own_id;

  // Both bots online in the member list.
  EXPECT_TRUE(frames_until("member:online:" + a_id));
  EXPECT_TRUE(frames_until("member:online:" + b_id));

  // A bot in the Lounge shows under it, and mutes.
  std::int64_t lounge = 0;
  for (const auto& c : engine->shared().read()->find_server(*key)->channels)
    if (c.name == "Lounge") lounge = c.id;
  ASSERT_NE(lounge, 0);
  bot_a.join_voice(*key, lounge);
  const std::string a_name = engine->shared().read()->find_server(*key)->display_name(a_id);
  ASSERT_TRUE(eventually([&] {
    frame();
    const auto& items = DrawRecord::last_frame();
    // The participant's name: in the channel column, at 13.5 points.
    return std::any_of(items.begin(), items.end(),
                       [&](const DrawnItem& d) { return d.text == a_name && d.size == 13.5f && d.min.x < 312; });
  }, 60s)) << "the bot never showed under the Lounge";
  EXPECT_FALSE(drawn("participant:muted", DrawnItem::Kind::Rect));
  bot_a.edit_self_voice([](SelfVoice& v) { v.muted = true; });
  EXPECT_TRUE(frames_until("participant:muted"));

  // The other bot writes to the user directly, twice.
  bot_b.open_dm(*key, me);
  std::int64_t dm = 0;
  ASSERT_TRUE(eventually([&] {
    auto s = bot_b.shared().read();
    for (const Dm& d : s->find_server(*key)->dms)
      if (d.with == me) dm = d.id;
    return dm != 0;
  }, 60s));
  bot_b.send_message(*key, dm, "hello there", std::nullopt, {});
  bot_b.send_message(*key, dm, "are you around?", std::nullopt, {});
  app->nav().home_view = true;
  EXPECT_TRUE(frames_until("dm:badge:" + b_id));
  EXPECT_TRUE(eventually([&] {
    frame();
    return drawn("2", DrawnItem::Kind::Text);
  }, 60s)) << "the mention count never reached 2";

  DrawRecord::set_enabled(false);
  app->on_exit();
  app.reset();
  app_ = nullptr;
}

}  // namespace
}  // namespace tovra::test
