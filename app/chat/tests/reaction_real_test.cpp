// The reaction popup over the real engine, a real tovra-server and a bot:
// choosing 👍 on the bot's message adds the reaction the bot then sees;
// choosing it again takes it back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <mutex>
#include <thread>

#include "app/toolkit/draw.h"
#include "app/ui/reaction_popup.h"
#include "app/testing/headless.h"
#include "app/testing/test_util.h"
#include "bot/driver.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/scoped_env.h"

namespace tovra::test {
namespace {
using namespace std::chrono_literals;
using enginetest::ServerProcess;

// The bot's hook and the test's own search both find the message by comparing its whole content
// with this text, since neither knows the message id beforehand.
constexpr const char* kSaid = "react to me";

// A bot that says one line in general and keeps a copy of that message's
// reactions as its own engine sees them.
struct SayingBot {
  bot::Options options;
  // Guards reactions, which the bot's thread writes in each_pass while the test thread polls it
  // through sees() and holds_message().
  std::mutex mu;
  std::optional<std::vector<Reaction>> reactions;  // once the bot holds its message
  // Written without the lock when bot::run() returns on the bot's thread, so it may be read only
  // after thread.join().
  Status result;
  std::thread thread;

  explicit SayingBot(const std::string& link) {
    options.join = link;
    options.name = "Reaction Bot";
    options.say = {kSaid};
    options.seconds = 30;
  }
  // Runs the bot on its own thread. The lambdas capture this, so the object has to stay where it
  // is until the thread is joined.
  void start() {
    thread = std::thread([this] {
      bot::Hooks hooks;
      hooks.engine_options = [](EngineOptions& eo) { eo.session_timing = enginetest::test_timing(); };
      hooks.each_pass = [this](Engine& e) {
        auto st = e.shared().read();
        for (const auto& s : st->servers)
          for (const auto& [channel, view] : s.views)
            for (const auto& m : view.messages)
              if (m.content == kSaid) {
                std::lock_guard l(mu);
                // The whole list is replaced on each pass rather than added to, so a reaction that
                // was taken back also vanishes from this copy.
                reactions = m.reactions;
              }
      };
      result = bot::run(options, [](std::string_view) {}, hooks);
    });
  }
  // Whether the bot sees `user`'s `emoji` reaction on its message.
  bool sees(const std::string& emoji, const std::string& user) {
    std::lock_guard l(mu);
    // With no copy yet the answer is false, which a wait for !sees() would take for a removed
    // reaction. The test therefore waits for holds_message() before it reacts.
    if (!reactions) return false;
    for (const auto& r : *reactions)
      if (r.emoji == emoji && std::find(r.users.begin(), r.users.end(), user) != r.users.end()) return true;
    return false;
  }
  bool holds_message() {
    std::lock_guard l(mu);
    return reactions.has_value();
  }
};

class RealReaction : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    // The test presses the same spot twice within a short time. With a zero double-click time
    // ImGui counts these as separate single clicks.
    ImGui::GetIO().MouseDoubleClickTime = 0;
  }

  // One frame of the popup for the bot's message; what it asked for.
  emoji_picker::Requests frame(EngineApi& engine, const std::string& key, std::int64_t id, ImVec2 mouse,
                               bool down) {
    emoji_picker::Requests requests;
    // The snapshot stays in st for the whole frame because m points into one of its views.
    auto st = engine.shared().read();
    const Message* m = nullptr;
    for (const auto& s : st->servers)
      for (const auto& [channel, view] : s.views)
        if (const Message* found = view.messages.find(id)) m = found;
    // Until this engine has the message there is nothing to draw, so the caller gets empty
    // requests and no frame is begun.
    if (!m) return requests;
    app::DrawRecord::begin_frame();
    begin(mouse, down);
    app::reaction_popup_body(record_, *st, key, *m, requests, {});
    end();
    app::DrawRecord::end_frame();
    return requests;
  }
  // Matches a drawn item's whole text in the last recorded frame, so it finds something only while
  // DrawRecord is enabled and after a frame() that really drew.
  bool drawn(const std::string& text) {
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text == text) return true;
    return false;
  }
  // Opens the popup searching "+1" and clicks the entry the footer names
  // ":thumbsup:"; the reaction it asked for.
  std::optional<emoji_picker::ReactRequest> choose_thumbs_up(EngineApi& engine, const std::string& key,
                                                             std::int64_t id) {
    // A fresh record opens the popup again for each call. The choice made by the previous call
    // cleared record_.message.
    record_ = app::ReactionPicker{emoji_picker::EmojiPicker{{}, "+1", true, false}, id};
    // The first frame keeps the mouse outside the window and serves only to record the layout,
    // from which the position of the results heading is read.
    frame(engine, key, id, {-100, -100}, false);
    float top = 0;
    for (const auto& d : app::DrawRecord::last_frame())
      if (d.text.starts_with("Results for")) top = d.max.y;
    // Probes ten heights below the heading, from top to top + 54 in steps of 6, at a fixed x of
    // 30. The footer names the hovered entry, so the first height at which ":thumbsup:" is drawn
    // lies on the wanted one.
    for (float y = top; y < top + 60; y += 6) {
      const ImVec2 at(30, y);
      frame(engine, key, id, at, false);
      if (!drawn(":thumbsup:")) continue;
      // A click needs the button up, down and up again over the same spot in successive frames.
      // The request is taken from the last one, where the button is released.
      frame(engine, key, id, at, false);
      frame(engine, key, id, at, true);
      auto r = frame(engine, key, id, at, false);
      EXPECT_FALSE(record_.message);  // the popup closes with the choice
      return r.react;
    }
    // No probed height showed the name. The caller's ASSERT_TRUE then ends the test.
    return std::nullopt;
  }

  app::ReactionPicker record_;
};

TEST_F(RealReaction, ThumbsUpAddsThenTakesBack) {
  // Recording has to be on before choose_thumbs_up(), which finds its way by reading the drawn
  // items back.
  app::DrawRecord::set_enabled(true);
  ServerProcess server;
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  auto engine = std::make_shared<Engine>(enginetest::start_engine(enginetest::test_options(dir.path() / "home")));
  auto key = engine->join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  const std::string me = engine->shared().read()->own_id;
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    const auto* s = st->find_server(*key);
    return s && enginetest::is(s->status, state::ConnState::Connected);
  }, 60s));

  SayingBot bot(server.invite_link());
  bot.start();
  // Zero means not found yet, and the wait below ends once a message with the bot's text has set
  // it.
  std::int64_t id = 0;
  ASSERT_TRUE(enginetest::eventually([&] {
    auto st = engine->shared().read();
    for (const auto& [channel, view] : st->find_server(*key)->views)
      for (const auto& m : view.messages)
        if (m.content == kSaid) id = m.id;
    return id != 0;
  }, 60s));
  // This engine holding the message doesn't mean that the bot's hook has copied it yet, so that is
  // a separate wait.
  ASSERT_TRUE(enginetest::eventually([&] { return bot.holds_message(); }, 60s));

  // The counterpart of SayingBot::sees() on the user's own engine: whether its state lists this
  // user under 👍 on the message.
  auto mine = [&] {
    auto st = engine->shared().read();
    for (const auto& [channel, view] : st->find_server(*key)->views)
      if (const Message* m = view.messages.find(id))
        for (const auto& r : m->reactions)
          if (r.emoji == "👍" && std::find(r.users.begin(), r.users.end(), me) != r.users.end()) return true;
    return false;
  };

  auto first = choose_thumbs_up(*engine, *key, id);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (emoji_picker::ReactRequest{*key, "👍", id, true}));
  // The popup only returns what was asked for. The test passes it to the engine itself, and the
  // bot can see a change only after that.
  engine->react(first->server, first->message, first->emoji, first->add);
  EXPECT_TRUE(enginetest::eventually([&] { return bot.sees("👍", me); }, 60s));
  // The second choice is expected to ask for removal (add is false), so the reaction must first be
  // in the state that the popup is drawn from. Hence an ASSERT here, where the bot's view above is
  // an EXPECT.
  ASSERT_TRUE(enginetest::eventually(mine, 60s));

  auto second = choose_thumbs_up(*engine, *key, id);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (emoji_picker::ReactRequest{*key, "👍", id, false}));
  engine->react(second->server, second->message, second->emoji, second->add);
  EXPECT_TRUE(enginetest::eventually([&] { return !bot.sees("👍", me); }, 60s));
  EXPECT_TRUE(enginetest::eventually([&] { return !mine(); }, 60s));

  app::DrawRecord::set_enabled(false);
  engine->shutdown();
  bot.thread.join();
  EXPECT_TRUE(bot.result.ok()) << bot.result.message();
}

}  // namespace
}  // namespace tovra::test
