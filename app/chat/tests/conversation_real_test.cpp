// The conversation in the App over the real engine and a real tovra-server
// holding 120 messages from bots: the first page is asked for once, each
// approach to the top of the list asks one older page until the channel is
// complete and none after; the channel on screen keeps no unread mark; a
// reaction chosen through the row's bar and its popup reaches a bot.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/ui/app.h"
#include "app/toolkit/char_input.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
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

// The real engine, counting the history pages the App asks of it.
class CountingEngine final : public EngineApi {
 public:
  explicit CountingEngine(std::shared_ptr<Engine> inner) : inner_(std::move(inner)) {}
  std::atomic<int> first_pages{0}, older_pages{0};

  state::SharedStateLock& shared() override { return inner_->shared(); }
  std::filesystem::path data_dir() const override { return inner_->data_dir(); }
  void shutdown() override { inner_->shutdown(); }
  Result<std::string> join(std::string_view link) override { return inner_->join(link); }
  void remove_server(std::string_view key) override { inner_->remove_server(key); }
  void reconnect(std::string_view key) override { inner_->reconnect(key); }
  void send_message(std::string_view key, std::int64_t channel_id, std::string_view text, std::optional<std::int64_t> reply_to, std::vector<OutgoingFile> attachments) override { inner_->send_message(key, channel_id, text, reply_to, std::move(attachments)); }
  void send(std::string_view key, Request req) override { inner_->send(key, std::move(req)); }
  void react(std::string_view key, std::int64_t message_id, std::string emoji, bool add) override { inner_->react(key, message_id, std::move(emoji), add); }
  void fetch_history(std::string_view key, std::int64_t channel_id, bool older) override { note_fetch(older); inner_->fetch_history(key, channel_id, older); }
  void view_channel(std::string_view key, std::int64_t channel_id) override { inner_->view_channel(key, channel_id); }
  void clear_view() override { inner_->clear_view(); }
  void set_muted(std::string_view key, std::optional<std::int64_t> channel_id, bool muted) override { inner_->set_muted(key, channel_id, muted); }
  void set_server_icon(std::string_view key, std::optional<Bytes> png) override { inner_->set_server_icon(key, std::move(png)); }
  void add_emoji(std::string_view key, std::string name, Bytes bytes, bool animated) override { inner_->add_emoji(key, std::move(name), std::move(bytes), animated); }
  void rename_emoji(std::string_view key, std::string_view emoji_id, std::string_view name) override { inner_->rename_emoji(key, emoji_id, name); }
  void list_bugs(std::string_view key) override { inner_->list_bugs(key); }
  void set_bug_status(std::string_view key, std::int64_t report, BugStatus status) override { inner_->set_bug_status(key, report, status); }
  void set_bug_reports(std::string_view key, bool on) override { inner_->set_bug_reports(key, on); }
  void report_bug(std::string_view title, std::string_view description, bool include_log) override { inner_->report_bug(title, description, include_log); }
  void set_giphy_key(std::string_view key, std::string_view giphy_key) override { inner_->set_giphy_key(key, giphy_key); }
  void add_friend(std::string_view user_id) override { inner_->add_friend(user_id); }
  void accept_friend(std::string_view user_id) override { inner_->accept_friend(user_id); }
  void remove_friend(std::string_view user_id) override { inner_->remove_friend(user_id); }
  void block_user(std::string_view user_id) override { inner_->block_user(user_id); }
  void unblock_user(std::string_view user_id) override { inner_->unblock_user(user_id); }
  void set_avatar(std::optional<Bytes> png) override { inner_->set_avatar(std::move(png)); }
  std::shared_ptr<const OwnPicture> own_avatar() const override { return inner_->own_avatar(); }
  void open_dm(std::string_view key, std::string_view user_id) override { inner_->open_dm(key, user_id); }
  void send_typing(std::string_view key, std::int64_t channel_id) override { inner_->send_typing(key, channel_id); }
  void create_invite(std::string_view key, std::optional<std::uint32_t> max_uses, std::optional<std::uint64_t> expires_secs) override { inner_->create_invite(key, max_uses, expires_secs); }
  void update_profile(std::string_view name) override { inner_->update_profile(name); }
  void join_voice(std::string_view key, std::int64_t channel_id) override { inner_->join_voice(key, channel_id); }
  void leave_voice() override { inner_->leave_voice(); }
  void start_camera() override { inner_->start_camera(); }
  void start_screen_share(std::string_view source_id) override { inner_->start_screen_share(source_id); }
  void stop_video(TrackKind kind) override { inner_->stop_video(kind); }
  void set_track_wanted(std::uint32_t session, TrackKind kind, bool wanted) override { inner_->set_track_wanted(session, kind, wanted); }
  void set_user_volume(std::string_view user_id, float volume) override { inner_->set_user_volume(user_id, volume); }
  void set_stream_volume(std::string_view user_id, float volume) override { inner_->set_stream_volume(user_id, volume); }
  void apply_settings(Settings settings) override { inner_->apply_settings(std::move(settings)); }
  void start_mic_test() override { inner_->start_mic_test(); }
  void stop_mic_test() override { inner_->stop_mic_test(); }
  void edit_self_voice(const std::function<void(SelfVoice&)>& edit) override { inner_->edit_self_voice(edit); }
  SelfVoice self_voice() override { return inner_->self_voice(); }
  void play_sound(sfx::SoundCue cue) override { inner_->play_sound(cue); }
  void play_test_sound(float volume) override { inner_->play_test_sound(volume); }
  bool video_track_received(std::uint32_t session, TrackKind kind) override { return inner_->video_track_received(session, kind); }
  std::shared_ptr<const call::RemoteFrame> remote_video_frame(std::uint32_t session, TrackKind kind) override { return inner_->remote_video_frame(session, kind); }
  void discard_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce) override { inner_->discard_pending(key, channel_id, nonce); }
  void preview_source(const std::optional<std::string>& source_id) override { inner_->preview_source(source_id); }
  std::optional<video::RgbaPicture> source_preview_frame(std::uint32_t max_width) override { return inner_->source_preview_frame(max_width); }
  void set_backup_dir(std::optional<std::filesystem::path> dir) override { inner_->set_backup_dir(std::move(dir)); }
  void back_up(std::string_view key) override { inner_->back_up(key); }
  std::filesystem::path backup_root() const override { return inner_->backup_root(); }
  std::filesystem::path backup_folder(std::string_view key) const override { return inner_->backup_folder(key); }
  state::FileState fetch_file(std::string_view key, std::string_view id) override { return inner_->fetch_file(key, id); }
  void spawn_device_scan() override { inner_->spawn_device_scan(); }
  void push_notice_locked(std::string text, bool error) override { inner_->push_notice_locked(std::move(text), error); }
  std::optional<std::pair<std::string, std::int64_t>> take_dm_to_open() override { return inner_->take_dm_to_open(); }
  void set_window_focused(bool focused) override { inner_->set_window_focused(focused); }
  std::vector<std::string> take_pending_notices() override { return inner_->take_pending_notices(); }
 private:
  void note_fetch(bool older) { ++(older ? older_pages : first_pages); }
  std::shared_ptr<Engine> inner_;
};

constexpr int kSeeded = 120;

class ConversationReal : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDoubleClickTime = 0;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    bots_.reserve(kBots);
    for (int i = 0; i < kBots; ++i) bots_.push_back(enginetest::start_engine(silent(bot_homes_[i].path())));
    auto k = bots_[0].join(server_.owner_link());
    ASSERT_TRUE(k.ok()) << k.message();
    key_ = *k;
    for (int i = 1; i < kBots; ++i) ASSERT_TRUE(bots_[i].join(server_.invite_link()).ok());
    ASSERT_TRUE(eventually([&] {
      for (auto& b : bots_)
        if (!connected(b.shared())) return false;
      return true;
    }, 60s));
    {
      auto s = bots_[0].shared().read();
      for (const auto& c : s->find_server(key_)->channels)
        if (c.name == "general") general_ = c.id;
    }
    ASSERT_NE(general_, 0);
  }
  void TearDown() override {
    DrawRecord::set_enabled(false);
    if (app_) app_->on_exit();
    app_.reset();
    engine_.reset();
    Headless::TearDown();
  }
  // The App joins by invitation and shows the server.
  void start_app() {
    auto e = Engine::start_shared(silent(app_home_.path()));
    ASSERT_TRUE(e.ok()) << e.message();
    engine_ = std::make_shared<CountingEngine>(e.value());
    app_ = std::make_unique<App>(engine_, AppStart{app_home_.path(), AppClock::now(), std::nullopt, "Tovra", {}});
    std::vector<UiAction> join;
    join.push_back(action::JoinServer{server_.invite_link()});
    app_->dispatch(window_, join);
    ASSERT_TRUE(app_->nav().selected_server);
    ASSERT_EQ(*app_->nav().selected_server, key_);
    ASSERT_TRUE(eventually([&] { return connected(engine_->shared()); }, 60s));
    DrawRecord::set_enabled(true);
  }
  // The bots write `count` messages "message N" in general, each within its
  // connection's sending allowance (10 at once, then 1.5 a second).
  void seed(int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < count; ++n) {
      const int per_bot = n / kBots;
      if (per_bot >= 9) std::this_thread::sleep_until(start + (per_bot - 8) * 750ms);
      bots_[n % kBots].send_message(key_, general_, "message " + std::to_string(n + 1), std::nullopt, {});
    }
    ASSERT_TRUE(eventually([&] {
      for (auto& b : bots_) {
        auto s = b.shared().read();
        const auto* v = s->find_server(key_)->find_view(general_);
        if (v && !v->pending.empty()) return false;
      }
      return seeded_held(bots_[0].shared()) == count;
    }, 60s)) << "the bots' messages never all arrived";
  }
  int seeded_held(state::SharedStateLock& lock) {
    auto s = lock.read();
    const auto* v = s->find_server(key_)->find_view(general_);
    if (!v) return 0;
    return int(std::count_if(v->messages.begin(), v->messages.end(),
                             [](const Message& m) { return m.content.starts_with("message "); }));
  }
  bool connected(state::SharedStateLock& lock) {
    auto s = lock.read();
    const auto* server = s->find_server(key_);
    return server && server->status.state == state::ConnState::Connected;
  }
  void frame(ImVec2 mouse = ImVec2(-100, -100), bool down = false, std::u32string typed = {}, float wheel = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.MouseWheel = wheel;
    for (char32_t c : typed) char_input().push(c);
    ImGui::NewFrame();
    char_input().new_frame();
    DrawRecord::begin_frame();
    app_->update(window_);
    DrawRecord::end_frame();
    ImGui::Render();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  const DrawnItem* find(std::string_view text, DrawnItem::Kind kind = DrawnItem::Kind::Text) {
    for (const auto& d : DrawRecord::last_frame())
      if (d.kind == kind && d.text.starts_with(text)) return &d;
    return nullptr;
  }
  static ImVec2 centre(const DrawnItem& d) { return ImVec2((d.min.x + d.max.x) / 2, (d.min.y + d.max.y) / 2); }
  void click(ImVec2 at) {
    frame(at);
    frame(at, true);
    frame(at);
  }
  state::ChannelView view() {
    auto s = engine_->shared().read();
    const auto* v = s->find_server(key_)->find_view(general_);
    return v ? *v : state::ChannelView{};
  }
  bool unread() {
    auto s = engine_->shared().read();
    const auto* server = s->find_server(key_);
    return server->unread.contains(general_);
  }

  static constexpr int kBots = 4;
  ServerProcess server_;
  testing::TempDir app_home_, bot_homes_[kBots];
  std::vector<Engine> bots_;
  std::shared_ptr<CountingEngine> engine_;
  std::unique_ptr<App> app_;
  FakeWindow window_;
  std::string key_;
  std::int64_t general_ = 0;
};

TEST_F(ConversationReal, FirstPageOnceOlderPagesPerApproachAndNoUnreadOnScreen) {
  seed(kSeeded);
  start_app();

  // The first page, asked for once however many frames pass.
  ASSERT_TRUE(eventually([&] {
    frame();
    return view().live && !view().loading;
  }, 60s));
  frames(30);
  EXPECT_EQ(engine_->first_pages.load(), 1);
  EXPECT_EQ(engine_->older_pages.load(), 0);  // the list sits at the bottom
  EXPECT_FALSE(view().complete);

  // Each approach to the top (the wheel turned over the list until a page is
  // asked for) asks for one older page; the same message stays in view, so
  // resting there asks nothing more.
  const DrawnItem* strip = find("chat-header", DrawnItem::Kind::Rect);
  ASSERT_NE(strip, nullptr);
  const ImVec2 over_list((strip->min.x + strip->max.x) / 2, strip->max.y + 150);
  int approaches = 0;
  while (!view().complete && approaches < 10) {
    ++approaches;
    ASSERT_TRUE(eventually([&] {
      frame(over_list, false, {}, 5);
      return engine_->older_pages.load() == approaches;
    }, 60s)) << "approach " << approaches << " asked " << engine_->older_pages.load();
    ASSERT_TRUE(eventually([&] {
      frame(over_list);
      return !view().loading;
    }, 60s));
    for (int i = 0; i < 30; ++i) frame(over_list);
    EXPECT_EQ(engine_->older_pages.load(), approaches) << "approach " << approaches;
  }
  EXPECT_TRUE(view().complete);
  EXPECT_EQ(approaches, 2);  // 50 at first, then 50 and the last 20
  EXPECT_EQ(seeded_held(engine_->shared()), kSeeded);

  // Complete: at the top again, nothing more is asked.
  for (int i = 0; i < 60; ++i) frame(over_list, false, {}, 5);
  EXPECT_NE(find("Welcome to #general!"), nullptr);  // the channel's opening, above its first message
  EXPECT_EQ(engine_->older_pages.load(), approaches);
  EXPECT_EQ(engine_->first_pages.load(), 1);

  // Away from the channel, a bot's message leaves it unread; back on it, the
  // mark goes; a message while it is on screen leaves none.
  app_->nav().home_view = true;
  frames(5);
  bots_[1].send_message(key_, general_, "while you were away", std::nullopt, {});
  ASSERT_TRUE(eventually([&] {
    frame();
    return unread();
  }, 60s)) << "the channel never became unread";
  app_->nav().home_view = false;
  EXPECT_TRUE(eventually([&] {
    frame();
    return !unread();
  }, 60s)) << "viewing the channel left its unread mark";
  bots_[2].send_message(key_, general_, "while you watch", std::nullopt, {});
  ASSERT_TRUE(eventually([&] {
    frame();
    for (const Message& m : view().messages)
      if (m.content == "while you watch") return true;
    return false;
  }, 60s));
  frames(30);
  EXPECT_FALSE(unread());
  EXPECT_EQ(engine_->first_pages.load(), 1);
}

TEST_F(ConversationReal, AReactionThroughTheBarAndPopupReachesTheBot) {
  bots_[0].send_message(key_, general_, "react to me", std::nullopt, {});
  std::int64_t id = 0;
  ASSERT_TRUE(eventually([&] {
    auto s = bots_[0].shared().read();
    const auto* v = s->find_server(key_)->find_view(general_);
    if (!v) return false;
    for (const Message& m : v->messages)
      if (m.content == "react to me") id = m.id;
    return id != 0;
  }, 60s));
  start_app();
  const std::string me = engine_->shared().read()->own_id;

  // Resting on the row, its bar's Add reaction opens the popup for it.
  ASSERT_TRUE(eventually([&] {
    frame();
    return find("react to me") != nullptr;
  }, 60s));
  const ImVec2 row = centre(*find("react to me"));
  frame(row);
  frame(row);
  const DrawnItem* add = find("bar:Add reaction", DrawnItem::Kind::Rect);
  ASSERT_NE(add, nullptr);
  click(centre(*add));
  ASSERT_EQ(app_->conversation().reaction.message, id);
  frame();

  // Searching "+1" in the popup and clicking the entry the footer names
  // ":thumbsup:".
  frames(2);
  ImGui::GetIO().AddInputCharactersUTF8("+1");
  frames(2);
  ASSERT_EQ(app_->conversation().reaction.picker.search, "+1");
  const DrawnItem* popup = find("reaction:popup", DrawnItem::Kind::Rect);
  const DrawnItem* results = find("Results for");
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(results, nullptr);
  const float k = fonts().scale();
  bool clicked = false;
  for (float y = results->max.y; y < results->max.y + 60 * k && !clicked; y += 6 * k) {
    const ImVec2 at(popup->min.x + 30 * k, y);
    frame(at);
    frame(at);
    if (!find(":thumbsup:")) continue;
    click(at);
    clicked = true;
  }
  ASSERT_TRUE(clicked) << "no :thumbsup: entry under the results";
  frame();
  EXPECT_FALSE(app_->conversation().reaction.message);  // the popup closes with the choice

  EXPECT_TRUE(eventually([&] {
    frame();
    auto s = bots_[0].shared().read();
    const auto* v = s->find_server(key_)->find_view(general_);
    const Message* m = v ? v->messages.find(id) : nullptr;
    if (!m) return false;
    for (const Reaction& r : m->reactions)
      if (r.emoji == "\U0001F44D" && std::find(r.users.begin(), r.users.end(), me) != r.users.end()) return true;
    return false;
  }, 60s)) << "the bot never saw the reaction";
}

}  // namespace
}  // namespace tovra::test
