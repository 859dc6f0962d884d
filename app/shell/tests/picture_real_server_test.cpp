// Pictures end to end: the client (real engine, real window) and a second
// engine standing in for a bot, both on a real tovra-server on loopback. A
// picture dropped on the window is sent and the bot receives it; the image
// viewer shows it once the client's engine has fetched it; the bot's
// avatar reaches the client through member_avatar_texture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/ui/app.h"
#include "app/shell/desktop_engine.h"
#include "app/toolkit/draw.h"
#include "app/ui/dropped_files.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/picture_lookups.h"
#include "app/ui/screenshot.h"
#include "app/testing/test_util.h"
#include "app/toolkit/theme.h"
#include "app/ui/window.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wraps the App so the test can act between frames. Updates and the exit go through to the App,
// and after each rendered frame the check decides whether the window stays open: true continues,
// false closes it.
class Probe final : public WindowApp {
 public:
  using Check = std::function<bool(App& app)>;
  Probe(std::unique_ptr<App> app, Check check) : app_(std::move(app)), check_(std::move(check)) {}
  void update(WindowControl& window) override {
    app_->update(window);
    window.repaint().request_after(10ms);  // keep frames coming while the network works
  }
  void after_render(WindowControl& window, int, int) override {
    if (!check_(*app_)) window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
};

// The pointer leads into the recorded frame, so use it before the next frame is drawn. The caller
// here only compares it with null.
const DrawnItem* find_item(const std::string& text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == text) return &d;
  return nullptr;
}

// Gives an empty list for a missing session, no reply or a reply of another kind. The caller takes
// that as "not there yet" and asks again on the next frame.
std::vector<Message> history(Engine& engine, const std::string& key, std::int64_t channel) {
  auto session = engine.session(key);
  if (!session) return {};
  auto reply = enginetest::await_reply(engine, session->request(req::FetchHistory{channel, std::nullopt, 50}));
  if (!reply || !std::holds_alternative<ev::History>(*reply)) return {};
  return std::get<ev::History>(*reply).messages;
}

TEST(PicturesRealServer, DroppedPictureReachesTheBotAndShowsInTheViewerBesideTheBotsAvatar) {
  // Declared first and so destroyed last: the server and the folders outlive both engines that use
  // them.
  enginetest::ServerProcess server;
  test::TempDir bot_dir, client_dir, files;

  // The bot: owner of the server, with an avatar.
  Engine bot = enginetest::start_engine(enginetest::test_options(bot_dir.path()));
  auto bot_key = bot.join(server.owner_link());
  ASSERT_TRUE(bot_key.ok()) << bot_key.message();
  ASSERT_TRUE(enginetest::eventually(
      [&] { return enginetest::is(enginetest::status_of(bot, *bot_key), state::ConnState::Connected); }, 60s));
  const std::string bot_id = bot.shared().read()->own_id;
  bot.set_avatar(images::test::png_file(images::test::solid(64, 64, {200, 30, 30, 255})));

  // The client over the real engine.
  auto engine = app::start_desktop_engine(std::nullopt, client_dir.path(), [] {});
  ASSERT_TRUE(engine.ok()) << engine.message();
  auto key = (*engine)->join(server.invite_link());
  ASSERT_TRUE(key.ok()) << key.message();

  // The red channel wraps at 256, so column 299 gets 43, while green runs from 0 to 199 without
  // wrapping.
  const auto picture = images::test::png_file(images::test::make_image(
      300, 200, [](std::uint32_t x, std::uint32_t y) { return images::test::Rgba{std::uint8_t(x), std::uint8_t(y), 90, 255}; }));
  const fs::path path = files.path() / "sunset.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  // Keeps the characters alive for the C-style path array handed to the drop callback later.
  const std::string path_text = path.string();

  // The check moves at most one step per frame. A step whose condition isn't met returns true and
  // is tried again after the next frame.
  enum class Step { Connect, Queued, Sent, Viewing, Done } step = Step::Connect;
  std::int64_t channel = 0;
  std::optional<Attachment> received;
  bool avatar_shown = false, viewer_shown = false;
  // One limit for the whole window run, not for each step. When it passes, the window closes and
  // the expectations at the end show how far things got.
  const auto deadline = Clock::now() + 90s;
  // Needed before the window runs, as the viewer is recognised by an item in the draw record.
  DrawRecord::set_enabled(true);

  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    auto app = std::make_unique<App>(*engine, AppStart{client_dir.path(), Clock::now(), std::nullopt, "Tovra", {}});
    // Selected before the first frame, so the Connect step can ask for the current channel of this
    // server.
    app->nav().select_server(*key);
    return std::unique_ptr<WindowApp>(std::make_unique<Probe>(std::move(app), [&](App& app) {
      if (Clock::now() > deadline) return false;
      switch (step) {
        case Step::Connect: {
          auto s = (*engine)->shared().read();
          const auto* server_state = s->find_server(*key);
          if (!server_state || server_state->status.state != state::ConnState::Connected) return true;
          auto current = app.nav().current_channel(*server_state);
          if (!current) return true;
          channel = *current;
          // Calls the drop handler directly with one path and no window, in place of a real drag
          // from the desktop.
          const char* paths[] = {path_text.c_str()};
          drop_callback(nullptr, 1, paths);
          step = Step::Queued;
          return true;
        }
        case Step::Queued: {
          // The dropped file shows up in the draft of this server and channel, perhaps some frames
          // later. Indexing creates an empty entry when there is none, which reads as "keep
          // waiting".
          auto& queue = app.drafts().attachments[{*key, channel}];
          if (queue.empty()) return true;
          (*engine)->send_message(*key, channel, "look", std::nullopt, std::move(queue));
          // A moved-from vector has an unspecified content, so it is emptied explicitly; otherwise
          // the draft might still hold the picture.
          queue.clear();
          step = Step::Sent;
          return true;
        }
        case Step::Sent: {
          // Looks through the bot's engine, so a match proves that the message went through the
          // server. Both the text and an attachment are required.
          for (const auto& m : history(bot, *bot_key, channel))
            if (m.content == "look" && !m.attachments.empty()) received = m.attachments.front();
          if (!received) return true;
          app.dialog_state().open_image = ViewerImage{*key, received->id, received->name, received->size, received->width,
                                         received->height};
          step = Step::Viewing;
          return true;
        }
        case Step::Viewing: {
          // Both flags latch: once seen, a result counts even if a later frame lacks it. The two
          // may arrive in either order.
          viewer_shown = viewer_shown || find_item("viewer:image") != nullptr;
          auto s = (*engine)->shared().read();
          if (const auto* server_state = s->find_server(*key))
            avatar_shown =
                avatar_shown || member_avatar_texture(app.picture_source(), *server_state, bot_id).has_value();
          if (viewer_shown && avatar_shown) step = Step::Done;
          return step != Step::Done;
        }
        case Step::Done: return false;
      }
      return false;
    }));
  });
  DrawRecord::set_enabled(false);
  ASSERT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
  // Must stop the test here, because the next lines dereference `received`.
  ASSERT_TRUE(received) << "the bot never got the picture";
  EXPECT_EQ(received->name, "sunset.png");
  EXPECT_EQ(received->width, 300u);
  EXPECT_TRUE(viewer_shown) << "the viewer never drew the fetched picture";
  EXPECT_TRUE(avatar_shown) << "the bot's avatar never came through";
  bot.shutdown();
}

}  // namespace
}  // namespace tovra::app
