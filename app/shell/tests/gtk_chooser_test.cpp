// The choosers on a desktop without a session bus: GTK's own file chooser
// opens on the test's X server, a person types a path into it (Ctrl+L, the
// path, Enter, through xdotool), and every caller that posts a chooser
// request gets what was picked. Without a display either, the notice says
// what is missing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/desktop_dialogs.h"
#include "app/images/file_choosers.h"
#include "app/images/testing/test_pictures.h"
#include "app/testing/chooser_app.h"
#include "app/testing/test_util.h"
#include "app/testing/x11_probe.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;

// Nothing listens there: the portal can't be asked.
const std::string kNoBus = "unix:path=/nonexistent/tovra-no-bus";

// What a person does with the dialog titled `title`: waits for it, types
// `path` into its location field (Ctrl+L) and presses Enter; `again` presses
// Enter once more (a folder's path opens the folder first, the second Enter
// picks it). Runs beside the interface thread, which is blocked in the dialog
// meanwhile.
class Answer {
 public:
  Answer(std::string title, fs::path path, bool again = false)
      : thread_([this, title = std::move(title), path = std::move(path), again] {
          X11Probe probe;
          auto found = probe.wait_for("Tovra", title, 30);
          if (!found) return;
          seen_ = true;
          // Let GTK draw the dialog and list its folder before keys come.
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          // Without a window manager the focus is given by hand; no waiting
          // for it (a focus that lands on GTK's own child never matches).
          const std::string focus = "timeout 20 xdotool windowfocus " + std::to_string(found->id) + " sleep 0.3 ";
          typed_ = std::system((focus + "key ctrl+l sleep 0.4 key ctrl+a type --delay 10 '" + path.string() + "'")
                                   .c_str()) == 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          typed_ = typed_ && std::system((focus + "key Return").c_str()) == 0;
          if (again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            if (probe.wait_for("Tovra", title, 0.1))
              typed_ = typed_ && std::system((focus + "key Return").c_str()) == 0;
          }
        }) {}
  // Whether the dialog showed and the keys went out.
  bool done() {
    thread_.join();
    return seen_ && typed_;
  }

 private:
  bool seen_ = false, typed_ = false;
  std::thread thread_;
};

class GtkChooser : public ChooserApp {
 protected:
  void SetUp() override {
    ChooserApp::SetUp();
    // A desktop without a session bus; GTK's settings and recent files stay
    // inside the test's folder.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    start_app(dialogs_);
  }
  fs::path file(const std::string& name) { return ChooserApp::file(name, png_); }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (auto& c : engine_->calls())
      if (c.rfind("add_emoji", 0) == 0 || c.rfind("set_backup_dir", 0) == 0) out.push_back(c);
    return out;
  }

  std::shared_ptr<images::DesktopDialogs> dialogs_ = std::make_shared<images::DesktopDialogs>(kNoBus);
};

TEST_F(GtkChooser, EveryCallerGetsThePathTypedIntoGtksChooser) {
  fs::create_directories(dir_.path() / "backups");
  struct Case {
    std::string what;
    std::function<void()> request;
    std::string title;
    fs::path typed;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"profile picture", [] { images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr); },
       "Choose a picture", file("me.png"),
       [&] {
         ASSERT_TRUE(app_->dialog_state().crop_job);
         EXPECT_EQ(app_->dialog_state().crop_job->target, std::nullopt);
         EXPECT_EQ(app_->dialog_state().crop_job->width, 40);
       }},
      {"server icon", [] { images::request_image_pick(images::pick::ServerIcon{"k1"}, false, nullptr); },
       "Choose a picture", file("icon.png"),
       [&] {
         ASSERT_TRUE(app_->dialog_state().crop_job);
         EXPECT_EQ(app_->dialog_state().crop_job->target, std::optional<std::string>("k1"));
       }},
      {"custom emoji", [] { images::request_image_pick(images::pick::CustomEmoji{"k1"}, true, nullptr); },
       "Choose images", file("party parrot.png"),
       [&] {
         ASSERT_EQ(calls().size(), 1u);
         EXPECT_EQ(calls()[0].rfind("add_emoji k1 party_parrot ", 0), 0u) << calls()[0];
       }},
      {"attachment", [] { images::request_image_pick(images::pick::Attachments{"k1", 5}, true, nullptr); },
       "Choose images", file("cat.png"),
       [&] {
         const auto& queued = app_->drafts().attachments[chat::ChatKey{"k1", 5}];
         ASSERT_EQ(queued.size(), 1u);
         EXPECT_EQ(queued[0].name, "cat.png");
       }},
      {"backup folder",
       [] {
         images::request_folder_pick(images::FolderPurpose::BackupFolder, "Where to keep server backups", nullptr);
       },
       "Where to keep server backups", dir_.path() / "backups",
       [&] {
         ASSERT_EQ(calls().size(), 2u);
         EXPECT_EQ(calls()[1], "set_backup_dir " + (dir_.path() / "backups").string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer person(c.title, c.typed, fs::is_directory(c.typed));
    c.request();
    frame();  // the dialog runs at the frame's end, until the person answers
    ASSERT_TRUE(person.done()) << "no dialog titled " << c.title << " showed";
    frame();  // the result is taken at the next frame's start
    c.check();
    EXPECT_TRUE(notices().empty()) << notices()[0].text;
  }

  // "Save as…" of the image viewer: the name field takes the whole path.
  const fs::path saved = dir_.path() / "saved.png";
  Answer person("Save image", saved);
  auto outcome = images::save_image_dialog(*dialogs_, "cat.png", png_);
  ASSERT_TRUE(person.done());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, images::SaveOutcome::Saved);
  EXPECT_EQ(read_file(saved), std::string(png_.begin(), png_.end()));
}

TEST(GtkChooserNoDisplay, NeitherPortalNorGtkGivesTheNoticeThatSaysSo) {
  // A process of its own, so that no GTK started earlier has a display.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        images::DesktopDialogs dialogs(kNoBus);
        images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
        const auto notices = images::run_file_dialogs(dialogs);
        const bool right = notices == std::vector<std::string>{std::string(images::kNoChooserText)} &&
                           images::take_picked_images().empty();
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovra::test
