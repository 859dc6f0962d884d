// The message row's Edit and Delete in the App over the real engine, a real
// tovra-server on loopback and a second member (a headless engine) as the
// bot: the own message, edited through its bar and edit box, reaches the
// bot changed; deleted through its bar, it leaves the bot's history.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/toolkit/char_input.h"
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

class MessageActionsReal : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDoubleClickTime = 0;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    auto e = Engine::start_shared(silent(app_home_.path()));
    ASSERT_TRUE(e.ok()) << e.message();
    engine_ = e.value();
    app_ = std::make_unique<App>(engine_, AppStart{app_home_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    auto b = bot_.join(server_.owner_link());
    ASSERT_TRUE(b.ok()) << b.message();
    std::vector<UiAction> join;
    join.push_back(action::JoinServer{server_.invite_link()});
    app_->dispatch(window_, join);
    ASSERT_TRUE(app_->nav().selected_server);
    key_ = *app_->nav().selected_server;
    ASSERT_TRUE(eventually([&] { return connected(engine_->shared()) && connected(bot_.shared()); }, 60s));
    DrawRecord::set_enabled(true);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    if (app_) app_->on_exit();
    app_.reset();
    engine_.reset();
    Headless::TearDown();
  }
  bool connected(state::SharedStateLock& lock) {
    auto s = lock.read();
    const auto* server = s->find_server(key_);
    return server && server->status.state == state::ConnState::Connected;
  }
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false, std::vector<ImGuiKey> keys = {},
             std::u32string typed = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    for (bool& k : io.KeysDown) k = false;
    for (ImGuiKey k : keys) io.KeysDown[k] = true;
    for (char32_t c : typed) char_input().push(c);
    ImGui::NewFrame();
    char_input().new_frame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  const DrawnItem* find(std::string_view text, DrawnItem::Kind kind = DrawnItem::Kind::Text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == kind && d.text.starts_with(text)) return &d;
    return nullptr;
  }
  static ImVec2 centre(const DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }
  // Rests on the row showing `text`, then clicks its bar's `button`.
  void click_bar(std::string_view text, std::string_view button) {
    ASSERT_TRUE(eventually([&] {
      frame();
      return find(text) != nullptr;
    }, 60s)) << "not drawn: " << text;
    const ImVec2 row = centre(*find(text));
    frame(row);
    frame(row);
    const DrawnItem* b = find(std::string("bar:") + std::string(button), DrawnItem::Kind::Rect);
    ASSERT_NE(b, nullptr) << button;
    const ImVec2 at = centre(*b);
    frame(at);
    frame(at, true);
    frame(at);
  }
  std::int64_t general() {
    auto s = engine_->shared().read();
    for (const auto& c : s->find_server(key_)->channels)
      if (c.name == "general") return c.id;
    return 0;
  }
  // The bot's copy of the message with `id` in general, if it holds one.
  std::optional<Message> bots_copy(std::int64_t channel, std::int64_t id) {
    auto s = bot_.shared().read();
    const auto* v = s->find_server(key_)->find_view(channel);
    if (!v) return std::nullopt;
    if (const Message* m = v->messages.find(id)) return *m;
    return std::nullopt;
  }

  ServerProcess server_;
  testing::TempDir app_home_, bot_home_;
  Engine bot_ = enginetest::start_engine(silent(bot_home_.path()));
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::string key_;
};

TEST_F(MessageActionsReal, EditAndDeleteReachTheBot) {
  const std::int64_t channel = general();
  ASSERT_NE(channel, 0);
  std::vector<UiAction> send;
  send.push_back(action::SendMessage{key_, channel, "first words", std::nullopt, {}});
  app_->dispatch(window_, send);
  // The server's copy with its id, as both sides hold it, once the first
  // page the view asked for is in (it moves the rows when it lands).
  std::int64_t id = 0;
  ASSERT_TRUE(eventually([&] {
    frame();
    auto s = engine_->shared().read();
    const auto* v = s->find_server(key_)->find_view(channel);
    if (!v || !v->live || v->loading) return false;
    for (const Message& m : v->messages)
      if (m.content == "first words") id = m.id;
    return id != 0 && bots_copy(channel, id).has_value();
  }, 60s));

  click_bar("first words", "Edit");
  ASSERT_TRUE(app_->conversation().editing.has_value());
  frame();
  frame();
  frame(ImVec2(-100, -100), false, {}, U", changed");
  frame(ImVec2(-100, -100), false, {ImGuiKey_Enter});
  frame();
  EXPECT_FALSE(app_->conversation().editing.has_value());
  EXPECT_TRUE(eventually([&] {
    frame();
    const auto m = bots_copy(channel, id);
    return m && m->content == "first words, changed" && m->edited_at.has_value();
  }, 60s)) << "the bot never saw the edit";

  click_bar("first words, changed", "Delete");
  EXPECT_TRUE(eventually([&] {
    frame();
    return !bots_copy(channel, id).has_value();
  }, 60s)) << "the bot still holds the message";
}

}  // namespace
}  // namespace tovra::test
