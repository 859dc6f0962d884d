// The image viewer, the current channel and dropped files in the real App
// over the fake engine, in a real window on the test's X server.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/ui/dropped_files.h"
#include "app/fixture/fake_engine.h"
#include "app/toolkit/fonts.h"
#include "app/images/testing/test_pictures.h"
#include "app/ui/screenshot.h"
#include "app/toolkit/theme.h"
#include "app/testing/test_util.h"
#include "app/ui/window.h"

namespace tovra::app {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passes each call on to a real App and, after each rendered frame, shows the check that App and
// its pixels. The check steers the test: it may change the engine or drop files between frames,
// and returning false closes the window.
class Probe final : public WindowApp {
 public:
  using Check = std::function<bool(App& app, const Pixels& pixels)>;
  Probe(std::unique_ptr<App> app, Check check) : app_(std::move(app)), check_(std::move(check)) {}
  void update(WindowControl& window) override { app_->update(window); }
  void after_render(WindowControl& window, int w, int h) override {
    if (!check_(*app_, read_back_buffer(w, h))) window.close();
  }
  void on_exit() override { app_->on_exit(); }

 private:
  std::unique_ptr<App> app_;
  Check check_;
};

// The voice channel comes first, so a result of channel 7 shows that text is preferred and not
// simply that the first entry was taken.
constexpr std::string_view kFixture = R"({"servers": [
  {"key": "S1", "name": "Files", "address": "h:1",
   "channels": [{"id": 5, "kind": "voice", "name": "talk"}, {"id": 7, "kind": "text", "name": "general"}]}]})";

// Runs the App until `check` says stop (or 3000 frames).
void run(std::shared_ptr<FakeEngine> engine, const fs::path& home, std::function<void(App&)> setup, Probe::Check check) {
  WindowOptions options;
  options.title = "Tovra";
  auto ran = run_window(options, [&](CreateContext& ctx) -> Result<std::unique_ptr<WindowApp>> {
    install_fonts(ctx.window.scale());
    // Built inside the callback, once the window exists and the fonts are installed. `setup` then
    // runs before the first frame, so its changes are visible from frame one.
    auto app = std::make_unique<App>(engine, AppStart{home, Clock::now(), std::nullopt, "Tovra", {}});
    setup(*app);
    return std::unique_ptr<WindowApp>(std::make_unique<Probe>(std::move(app), std::move(check)));
  });
  // ASSERT here leaves only this helper, not the test that called it, so the calling test goes on
  // to its own checks.
  ASSERT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.message());
}

// Needs DrawRecord to be enabled, and matches the whole text. The pointer refers to the record of
// the last frame, so use it within the same check and don't keep it.
const DrawnItem* find_item(const std::string& text) {
  for (const auto& d : DrawRecord::last_frame())
    if (d.text == text) return &d;
  return nullptr;
}

std::shared_ptr<FakeEngine> fake(const fs::path& home) {
  auto e = FakeEngine::from_json(kFixture, home);
  // EXPECT because this function returns a value, and gtest's ASSERT works only in functions
  // returning void.
  EXPECT_TRUE(e.ok());
  return e.value();
}

// Kilobytes are cut off, not rounded: 1,048,575 / 1024 is just under 1024 and gives 1023. Anything
// smaller than one, even zero, shows as 1 KB. From 1,048,576 the unit is MB, so 1,572,864 gives
// 1.5.
TEST(ImageViewer, SizeTexts) {
  EXPECT_EQ(viewer_size_text(512), "1 KB");
  EXPECT_EQ(viewer_size_text(1'048'575), "1023 KB");
  EXPECT_EQ(viewer_size_text(1'572'864), "1.5 MB");
  EXPECT_EQ(viewer_size_text(0), "1 KB");
}

TEST(ImageViewer, LoadingThenThePictureOneToOneWithItsCaption) {
  test::TempDir dir;
  DrawRecord::set_enabled(true);
  auto engine = fake(dir.path());
  // Starts without bytes, so the first frames must show the loading state.
  engine->set_file("S1", "pic", state::FileState::loading());
  const auto png = images::test::png_file(images::test::make_image(
      400, 300, [](std::uint32_t x, std::uint32_t y) { return images::test::Rgba{std::uint8_t(x), std::uint8_t(y), 200, 255}; }));
  bool saw_loading = false, saw_save_while_loading = false, done = false, served = false;
  ImVec2 drawn_size;
  Pixels shot;
  // The size given here is what the caption shows as 1.5 MB; it doesn't depend on the length of
  // the PNG made above.
  run(engine, dir.path(), [](App& app) { app.dialog_state().open_image = ViewerImage{"S1", "pic", "pic.png", 1'572'864, 400, 300}; },
      [&](App& app, const Pixels& px) {
        if (app.frames() < 3) return true;
        // Runs once: it notes what the loading frame drew, then supplies the bytes. The order
        // matters, as the loading text can't be seen after the file is ready.
        if (!served) {
          saw_loading = find_item("Loading…") != nullptr;
          saw_save_while_loading = find_item("Save as…") != nullptr;
          engine->set_file("S1", "pic", state::FileState::ready(std::make_shared<const std::vector<std::uint8_t>>(png)));
          served = true;
          return true;
        }
        // The picture may take some frames to appear after the bytes arrive, so the check keeps
        // going until it is drawn.
        if (const DrawnItem* img = find_item("viewer:image")) {
          drawn_size = ImVec2(img->max.x - img->min.x, img->max.y - img->min.y);
          done = find_item("pic.png") && find_item("1.5 MB · 400×300") && find_item("Save as…") && find_item("Close");
          shot = px;
          return !done && app.frames() < 3000;
        }
        return app.frames() < 3000;
      });
  EXPECT_TRUE(saw_loading);
  EXPECT_FALSE(saw_save_while_loading) << "no Save as… before the bytes";
  EXPECT_TRUE(done);
  // Equal to the picture's own 400 by 300, so it was neither enlarged to fill the window nor
  // shrunk.
  EXPECT_EQ(drawn_size.x, 400.f);
  EXPECT_EQ(drawn_size.y, 300.f);
  const fs::path out = fs::path(TOVRA_BINARY_DIR) / "screenshots";
  fs::create_directories(out);
  EXPECT_TRUE(write_png(out / "image_viewer.png", shot).ok());
  // The switch is shared by the whole process, so it is turned off again for the tests that
  // follow.
  DrawRecord::set_enabled(false);
}

TEST(CurrentChannel, RemembersFallsBackAndPrefersText) {
  test::TempDir dir;
  auto engine = fake(dir.path());
  App app(engine, AppStart{dir.path(), Clock::now(), std::nullopt, "Tovra", {}});
  // A copy, so the edits to its channels below don't reach the engine's state.
  state::ServerState server = engine->shared().read()->servers.front();
  // Asking also remembers the answer, which the later steps build on.
  EXPECT_EQ(app.nav().current_channel(server), 7) << "the first text channel";
  server.channels.erase(server.channels.begin() + 1);  // the remembered channel was deleted
  EXPECT_EQ(app.nav().current_channel(server), 5) << "only voice left: the first voice channel";
  server.channels.push_back(Channel{9, ChannelKind::Text, "new"});
  // Channel 5 became the remembered one in the previous step, and that outranks the preference for
  // text, so a new text channel doesn't move the user.
  EXPECT_EQ(app.nav().current_channel(server), 5) << "remembered while it exists";
  server.channels.clear();
  EXPECT_EQ(app.nav().current_channel(server), std::nullopt);
}

TEST(DroppedFiles, PathsThroughTheDropCallbackReachTheAttachmentCheck) {
  test::TempDir dir;
  auto engine = fake(dir.path());
  {
    // The inner scope ends this write access before the App starts to read the same state.
    auto w = engine->shared().write();
    w->servers.front().features = {"files"};
  }
  const auto png = images::test::png_file(images::test::solid(8, 8, {1, 2, 3, 255}));
  // The temporary stream is destroyed at the end of the statement, which closes the file, so it is
  // complete before it is dropped.
  std::ofstream(dir.path() / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  std::ofstream(dir.path() / "notes.txt") << "hello";
  // Named strings, because the drop passes raw c_str() pointers that must stay valid during the
  // call. gone.png is never created.
  const std::string a = (dir.path() / "a.png").string(), t = (dir.path() / "notes.txt").string(),
                    gone = (dir.path() / "gone.png").string();
  std::vector<std::tuple<std::string, std::int64_t, std::string>> checked;
  DrawRecord::set_enabled(true);
  bool overlay = false;
  run(engine, dir.path(),
      [&](App& app) {
        app.nav().select_server("S1");
        app.set_files_hovering(true);
        // Replaces the check that would queue the files, and only records the server, channel and
        // name it was given.
        app.set_attachment_check([&checked, previous = App::AttachmentCheck{}](Drafts& a, const std::string& s, std::int64_t c,
                                                                             std::string n, std::vector<std::uint8_t>,
                                                                             std::vector<UiAction>&) {
          checked.emplace_back(s, c, n);
        });
      },
      [&](App& app, const Pixels&) {
        if (app.frames() == 2) {
          // Looked up before the drop, while files still count as hovering. The channel named is
          // general, the text channel, although the voice channel is listed first.
          overlay = find_item("Drop images to send") && find_item("in #general");
          const char* paths[] = {a.c_str(), gone.c_str(), t.c_str()};
          drop_callback(nullptr, 3, paths);
        }
        // A few more frames after the drop at frame 2 give the App time to take the files in.
        return app.frames() < 5;
      });
  DrawRecord::set_enabled(false);
  EXPECT_TRUE(overlay);
  // Three paths were dropped and the readable two came through, still in the order of the drop.
  ASSERT_EQ(checked.size(), 2u) << "the unreadable file is skipped";
  EXPECT_EQ(checked[0], std::make_tuple(std::string("S1"), std::int64_t(7), std::string("a.png")));
  EXPECT_EQ(std::get<2>(checked[1]), "notes.txt");
}

TEST(DroppedFiles, BuiltInCheckQueuesPicturesAndRefusesOthersWithoutFiles) {
  test::TempDir dir;
  auto engine = fake(dir.path());
  const auto png = images::test::png_file(images::test::solid(8, 8, {1, 2, 3, 255}));
  std::ofstream(dir.path() / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  std::ofstream(dir.path() / "notes.txt") << "hello";
  const std::string a = (dir.path() / "a.png").string(), t = (dir.path() / "notes.txt").string();
  // Starts at 99 so that the expected 0 can only come from the reading at frame 4, not from a
  // check that never got there.
  std::size_t queued_without_files = 99, queued = 0;
  run(engine, dir.path(), [](App& app) { app.nav().select_server("S1"); },
      [&](App& app, const Pixels&) {
        const char* paths[] = {a.c_str()};
        if (app.frames() == 2) drop_callback(nullptr, 1, paths);
        // Each drop is read two frames later, so the App has had an update in between to handle
        // it.
        if (app.frames() == 4) {
          queued_without_files = app.drafts().attachments.size();
          // Switched on only after the first reading, so the same picture is tried both without
          // and with the feature.
          engine->shared().write()->servers.front().features = {"files"};
        }
        const char* both[] = {a.c_str(), t.c_str()};
        if (app.frames() == 6) drop_callback(nullptr, 2, both);
        // Attachments are kept by server and channel; the drop goes to channel 7, the current one.
        if (app.frames() == 8) queued = app.drafts().attachments[{"S1", 7}].size();
        return app.frames() < 9;
      });
  EXPECT_EQ(queued_without_files, 0u) << "a server without the feature takes no drops";
  // Of the two files dropped together, the picture is queued and the text file is turned away with
  // the notice checked below.
  EXPECT_EQ(queued, 1u);
  const auto notices = engine->shared().read()->notices;
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().text, "notes.txt isn't a PNG, JPEG, GIF or WebP image.");
}

}  // namespace
}  // namespace tovra::app
