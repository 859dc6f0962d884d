// The navigation views over the real engine and two real tovra-servers: both
// servers on the rail; a stopped server gets its mark and "Retry now"
// reconnects once it is back; a bot's friend request shows under Pending and
// accepting it reaches the bot; the owner gives the bot a role through the
// member menu's Roles submenu and kicks it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/testing/fake_window.h"
#include "app/testing/headless.h"
#include "app/testing/silent_engine.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

class NavReal : public Headless {
 protected:
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down && button == 0;
    io.MouseDown[1] = down && button == 1;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  std::optional<DrawnItem> item(const std::string& text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.text == text) return d;
    return std::nullopt;
  }
  bool frames_until(const std::string& text) {
    return eventually([&] {
      frame();
      return item(text).has_value();
    }, 60s);
  }
  bool click(const std::string& text, int button = 0) {
    const auto d = item(text);
    if (!d) return false;
    const ImVec2 at((d->min.x + d->max.x) / 2, (d->min.y + d->max.y) / 2);
    frame(at);
    frame(at, true, button);
    frame(at);
    frame(at);
    return true;
  }

  App* app_ = nullptr;
  FakeWindow window_;
};

TEST_F(NavReal, RailFriendRequestRolesAndKick) {
  DrawRecord::set_enabled(true);
  ServerProcess alpha("Alpha Club"), beta("Beta Den");
  testing::TempDir home, bot_home;
  // The user's engine waits an hour between tries, so only "Retry now"
  // brings a dropped server back.
  EngineOptions options = silent(home.path());
  options.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(3'600'000); };
  auto e = Engine::start_shared(std::move(options));
  ASSERT_TRUE(e.ok()) << e.message();
  std::shared_ptr<Engine> engine = e.value();
  auto app = std::make_unique<App>(engine, AppStart{home.path(), AppClock::now(), std::nullopt, "Tovra", {}});
  app_ = app.get();
  std::vector<UiAction> join;
  join.push_back(action::JoinServer{alpha.owner_link()});
  join.push_back(action::JoinServer{beta.invite_link()});
  app->dispatch(window_, join);
  std::string a_key, b_key;
  ASSERT_TRUE(eventually([&] {
    auto s = engine->shared().read();
    if (s->servers.size() != 2) return false;
    a_key = s->servers[0].key;
    b_key = s->servers[1].key;
    return true;
  }, 60s));
  ASSERT_TRUE(eventually([&] { return connected(engine->shared(), a_key) && connected(engine->shared(), b_key); }, 60s));
  const std::string me = engine->shared().read()->own_id;

  // Both on the rail, without marks.
  ASSERT_TRUE(frames_until("rail:server:" + a_key));
  ASSERT_TRUE(frames_until("rail:server:" + b_key));
  EXPECT_FALSE(item("rail:mark:" + b_key));

  // Beta stops: its mark shows; back on the same port, "Retry now" reconnects.
  const std::uint16_t port = beta.port();
  ASSERT_EQ(beta.stop(), 0);
  ASSERT_TRUE(frames_until("rail:mark:" + b_key));
  beta.start(port);
  ASSERT_TRUE(click("rail:server:" + b_key));
  ASSERT_TRUE(frames_until("Retry now"));
  ASSERT_TRUE(click("Retry now"));
  ASSERT_TRUE(eventually([&] {
    frame();
    return connected(engine->shared(), b_key) && !item("rail:mark:" + b_key);
  }, 60s)) << "Retry now never brought the server back";

  // A bot on Alpha asks to be friends: Pending shows 1; accepting reaches it.
  Engine bot = enginetest::start_engine(silent(bot_home.path()));
  ASSERT_TRUE(bot.join(alpha.invite_link()).ok());
  ASSERT_TRUE(eventually([&] { return connected(bot.shared(), a_key); }, 60s));
  const std::string bot_id = bot.shared().read()->own_id;
  bot.add_friend(me);
  app->nav().home_view = true;
  app->nav().friends_tab = 2;
  ASSERT_TRUE(frames_until("friends:pending-badge"));
  EXPECT_TRUE(item("PENDING — 1"));
  ASSERT_TRUE(frames_until("Incoming Friend Request"));
  ASSERT_TRUE(click("Accept"));
  EXPECT_TRUE(eventually([&] { return bot.shared().read()->relation_with(me) == RelationKind::Friend; }, 60s))
      << "the acceptance never reached the bot";

  // The owner makes a role and gives it to the bot through the Roles submenu.
  std::vector<UiAction> make;
  make.push_back(action::CreateRole{a_key, "Helpers", 0x33aa55, 0, false});
  app->dispatch(window_, make);
  std::int64_t helpers = 0;
  ASSERT_TRUE(eventually([&] {
    auto s = engine->shared().read();
    for (const RoleDef& r : s->find_server(a_key)->roles)
      if (r.name == "Helpers") helpers = r.id;
    return helpers != 0;
  }, 60s));
  ASSERT_TRUE(click("rail:server:" + a_key));
  ASSERT_TRUE(frames_until("member:online:" + bot_id));
  ASSERT_TRUE(click("member:online:" + bot_id, 1));
  ASSERT_TRUE(frames_until("Roles"));
  const auto roles = item("Roles");
  const ImVec2 over((roles->min.x + roles->max.x) / 2, (roles->min.y + roles->max.y) / 2);
  ASSERT_TRUE(eventually([&] {
    frame(over);
    return item("Helpers").has_value();
  }, 30s)) << "the Roles submenu never opened";
  frame(over);  // it settles where it fits (it may flip to the left)
  frame(over);
  ASSERT_TRUE(click("Helpers"));
  auto holds = [&](state::SharedStateLock& lock) {
    auto s = lock.read();
    const auto* server = s->find_server(a_key);
    const Member* m = server ? server->member(bot_id) : nullptr;
    return m && std::find(m->roles.begin(), m->roles.end(), helpers) != m->roles.end();
  };
  EXPECT_TRUE(eventually([&] {
    frame();
    return holds(engine->shared());
  }, 60s)) << "the server never gave the bot the role";
  EXPECT_TRUE(eventually([&] { return holds(bot.shared()); }, 60s)) << "the bot never heard of its role";

  // Kick: the bot leaves the owner's member list.
  frame();
  ASSERT_TRUE(click("member:online:" + bot_id, 1));
  const std::string bot_name = engine->shared().read()->find_server(a_key)->display_name(bot_id);
  ASSERT_TRUE(frames_until("Kick " + bot_name));
  ASSERT_TRUE(click("Kick " + bot_name));
  EXPECT_TRUE(eventually([&] {
    frame();
    return !engine->shared().read()->find_server(a_key)->member(bot_id);
  }, 60s)) << "the kick never reached the server";

  DrawRecord::set_enabled(false);
  bot.shutdown();
  app->on_exit();
  app.reset();
  app_ = nullptr;
}

}  // namespace
}  // namespace tovra::test
