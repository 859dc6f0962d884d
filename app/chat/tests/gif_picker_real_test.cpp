// The composer's GIF picker in the App over the real engine, on a real
// tovra-server whose GIF key the App's owner set with the interface's own
// command, searching a local HTTPS stand-in of the GIF service: the search
// carries that key, and a pick sends the GIF's link as a message the bot
// (a second member, a headless engine) receives.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/ui/app.h"
#include "app/ui/composer_state.h"
#include "app/shell/desktop_engine.h"
#include "app/toolkit/draw.h"
#include "app/testing/headless.h"
#include "app/testing/https_fake.h"
#include "engine/tests/engine_fixture.h"
#include "app/testing/fake_window.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;

constexpr int kEnter = 1;

class GifPickerRealServer : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = kEnter;
    auto e = app::start_desktop_engine(std::nullopt, app_home_.path(), [] {});
    ASSERT_TRUE(e.ok()) << e.message();
    engine_ = e.value();
    app_ = std::make_unique<App>(engine_, AppStart{app_home_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    // The App's user owns the server; the bot is a member.
    std::vector<UiAction> join;
    join.push_back(action::JoinServer{server_.owner_link()});
    app_->dispatch(window_, join);
    ASSERT_TRUE(app_->nav().selected_server);
    key_ = *app_->nav().selected_server;
    auto b = bot_.join(server_.invite_link());
    ASSERT_TRUE(b.ok()) << b.message();
    ASSERT_TRUE(eventually([&] { return connected(engine_->shared()) && connected(bot_.shared()); }, 60s));
  }
  void TearDown() override {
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
  void frame(bool enter = false) {
    ImGui::GetIO().KeysDown[kEnter] = enter;
    ImGui::NewFrame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }

  HttpsFake giphy_{[](const std::string& target) {
    if (target.find("/v1/gifs/search?") == std::string::npos) return FakeAnswer{404, "{}"};
    return FakeAnswer{200, R"({"data": [{"id": "cat1", "title": "A cat", "images": {
        "fixed_width": {"url": "https://media.localhost/cat1-p.gif?cid=1", "width": "200", "height": "100"},
        "downsized": {"url": "https://media.localhost/cat1.gif?cid=1", "width": 480, "height": 240}}}]})"};
  }};
  ServerProcess server_;
  testing::TempDir app_home_, bot_home_;
  Engine bot_ = enginetest::start_engine(enginetest::test_options(bot_home_.path()));
  std::shared_ptr<Engine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::string key_;
};

TEST_F(GifPickerRealServer, SearchesWithTheServersKeyAndSendsThePick) {
  engine_->shared().write()->settings.spellcheck = false;
  std::vector<UiAction> set;
  set.push_back(action::SetGiphyKey{key_, "CommunityKey42"});
  app_->dispatch(window_, set);
  ASSERT_TRUE(eventually([&] {
    auto s = engine_->shared().read();
    return s->find_server(key_)->info.giphy_key == "CommunityKey42";
  }, 60s));

  chat::ComposerState& c = app_->composer();
  c.gif_service.api = "https://localhost:" + std::to_string(giphy_.port()) + "/v1/gifs";
  c.gif_service.media_domain = "localhost";
  c.gif_service.short_host = "i.localhost";
  c.gif_service.media_port = static_cast<std::uint16_t>(giphy_.port());
  c.gif_service.ca_file = giphy_.ca_file().string();
  c.gif_picker_open = true;
  c.gif_query = "cats";
  c.gif_query_changed = true;

  // The search waits out its 0.6 s, then its answer is there to show.
  const bool shown = eventually([&] {
    frame();
    if (!c.gif_picker) return false;
    const auto st = giphy::search_status(c.gif_picker->search, c.gif_picker->context);
    return st && std::holds_alternative<giphy::SearchResults>(*st);
  }, 60s);
  ASSERT_TRUE(shown);
  frame();
  frame();
  // The search's request (the grid's previews may already follow it).
  const auto targets = giphy_.targets();
  const auto search = std::find_if(targets.begin(), targets.end(),
                                   [](const std::string& t) { return t.find("q=") != std::string::npos; });
  ASSERT_NE(search, targets.end());
  EXPECT_NE(search->find("api_key=CommunityKey42&"), std::string::npos) << *search;
  EXPECT_NE(search->find("q=cats"), std::string::npos) << *search;

  // Enter in the picker's search field sends the selected GIF.
  frame(true);
  frame();
  EXPECT_FALSE(c.gif_picker_open);
  const std::int64_t channel = [&] {
    auto s = engine_->shared().read();
    return *app_->nav().current_channel(*s->find_server(key_));
  }();
  EXPECT_TRUE(eventually([&] {
    auto s = bot_.shared().read();
    const auto* v = s->find_server(key_)->find_view(channel);
    return v && std::any_of(v->messages.begin(), v->messages.end(), [](const Message& m) {
             return m.content == "https://media.localhost/cat1.gif";
           });
  }, 60s));
}

}  // namespace
}  // namespace tovra::test
