// The choosers through whole frames over the fake engine: a request a view
// posts runs its dialog at the frame's end (a scripted portal on a private
// bus), and the next frame acts on the result.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "app/ui/app.h"
#include "app/toolkit/draw.h"
#include "app/fixture/fake_engine.h"
#include "app/images/file_choosers.h"
#include "app/images/picked_image.h"
#include "app/images/portal_dialogs.h"
#include "app/images/testing/fake_portal.h"
#include "app/images/testing/test_pictures.h"
#include "app/testing/chooser_app.h"
#include "app/testing/test_util.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;
using images::test::FakePortal;
using images::test::PrivateBus;

// Runs the App with real portal dialogs talking to a scripted portal over a private bus, so a test
// scripts the answer, posts a request and then steps frames.
class ChooserFrames : public ChooserApp {
 protected:
  // The bus comes first because both the portal and the dialogs connect to its address.
  void SetUp() override {
    bus_.emplace();
    ChooserApp::SetUp();
    start(std::make_unique<FakePortal>(bus_->address()));
  }
  // Puts the portal in place before the App is started. Null leaves the bus without one, and
  // calling this again replaces both portal and App.
  void start(std::unique_ptr<FakePortal> portal) {
    portal_ = std::move(portal);
    start_app(std::make_shared<images::PortalDialogs>(bus_->address()));
  }
  static std::string uri(const fs::path& p) { return "file://" + p.string(); }
  // Engine calls less the start's device scan and the frames' own reports
  // (focus, the conversation on screen and its first page).
  std::vector<std::string> calls() {
    // A prefix match drops the reports whatever their arguments are; only the device scan is
    // compared whole.
    std::vector<std::string> out;
    for (auto& c : engine_->calls())
      if (c != "spawn_device_scan" && c.rfind("window_focused", 0) != 0 && c.rfind("view_channel", 0) != 0 &&
          c.rfind("fetch_history", 0) != 0)
        out.push_back(c);
    return out;
  }
};

// Each chosen file becomes its own add_emoji call in the order chosen, with a name made from the
// file's name.
TEST_F(ChooserFrames, EmojiFilesBecomeOneAddEachNamedFromItsFile) {
  const fs::path a = file("party parrot.png", png_), b = file("cat-face.png", png_), c = file("x.png", png_);
  // Response 0 means the user chose something; the addresses are the files the portal returns.
  portal_->script(0, {uri(a), uri(b), uri(c)});
  // "Upload emoji" twice before the frame ends: one dialog.
  images::request_image_pick(images::pick::CustomEmoji{"other"}, true, nullptr);
  // The later request replaces the earlier one, so the emoji must go to k1 and never to the server
  // called other.
  images::request_image_pick(images::pick::CustomEmoji{"k1"}, true, nullptr);
  frame();
  ASSERT_EQ(portal_->calls().size(), 1u);
  EXPECT_EQ(portal_->calls()[0].title, "Choose images");
  EXPECT_TRUE(calls().empty()) << "results wait for the next frame";
  frame();
  const auto c2 = calls();
  ASSERT_EQ(c2.size(), 3u);
  // Characters that do not fit a name become underscores: "party parrot" gives party_parrot and
  // "cat-face" gives cat_face.
  EXPECT_EQ(c2[0].rfind("add_emoji k1 party_parrot ", 0), 0u) << c2[0];
  EXPECT_EQ(c2[1].rfind("add_emoji k1 cat_face ", 0), 0u) << c2[1];
  // The one-letter name x is not used as it stands but gets emoji in front.
  EXPECT_EQ(c2[2].rfind("add_emoji k1 emojix ", 0), 0u) << c2[2];
  frame();
  EXPECT_EQ(calls().size(), 3u) << "a result is taken once";
}

TEST_F(ChooserFrames, APictureOpensTheCropWindowAndAFailureIsANotice) {
  // Profile picture, then a server icon replacing it.
  portal_->script(0, {uri(file("me.png", png_))});
  images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
  frame();
  EXPECT_EQ(portal_->calls().at(0).title, "Choose a picture");
  // The first frame ran the dialog at its end; this second one takes the result and opens the crop
  // window.
  frame();
  ASSERT_TRUE(app_->dialog_state().crop_job);
  // No target means the user's own picture; a server icon carries the server's key instead.
  EXPECT_EQ(app_->dialog_state().crop_job->target, std::nullopt);
  EXPECT_EQ(app_->dialog_state().crop_job->width, 40);
  EXPECT_EQ(app_->dialog_state().crop_job->height, 30);
  EXPECT_EQ(app_->dialog_state().crop_job->zoom, 1.0f);

  // An 8 by 8 icon, unlike the 40 by 30 picture before it, so the width shows that the crop job
  // was really replaced.
  portal_->script(0, {uri(file("icon.png", images::test::png_file(images::test::solid(8, 8, {1, 2, 3, 255}))))});
  images::request_image_pick(images::pick::ServerIcon{"k1"}, false, nullptr);
  frame();
  frame();
  ASSERT_TRUE(app_->dialog_state().crop_job);
  EXPECT_EQ(app_->dialog_state().crop_job->target, std::optional<std::string>("k1"));
  EXPECT_EQ(app_->dialog_state().crop_job->width, 8);

  // Not a picture: an error notice, the crop window as it was.
  portal_->script(0, {uri(file("notes.png", {'h', 'i'}))});
  images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
  frame();
  frame();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].text, images::kPickedUnreadableText);
  EXPECT_TRUE(notices()[0].error);
  // The failed pick was for the user's own picture, so a target of k1 shows that the icon's job
  // was left alone.
  EXPECT_EQ(app_->dialog_state().crop_job->target, std::optional<std::string>("k1"));

  // A chosen file that cannot be read: no crop window, no notice.
  app_->dialog_state().crop_job.reset();
  // This file is never written, so the path is well formed but reading it fails.
  portal_->script(0, {uri(dir_.path() / "gone.png")});
  images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
  frame();
  frame();
  EXPECT_FALSE(app_->dialog_state().crop_job);
  // Still the one notice from notes.png.
  EXPECT_EQ(notices().size(), 1u);
}

// One picture and one text file are picked together: the good one is queued for its channel even
// though the other is refused.
TEST_F(ChooserFrames, AttachmentsGoThroughTheComposersCheck) {
  portal_->script(0, {uri(file("a.png", png_)), uri(file("b.txt", {'n', 'o'}))});
  images::request_image_pick(images::pick::Attachments{"k1", 5}, true, nullptr);
  frame();
  frame();
  const auto& queued = app_->drafts().attachments[chat::ChatKey{"k1", 5}];
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(notices().size(), 1u) << "the file that is no picture is refused with a notice";
}

TEST_F(ChooserFrames, FoldersSetTheBackupFolderOrGoToTheWizard) {
  portal_->script(0, {uri(dir_.path())});
  images::request_folder_pick(images::FolderPurpose::BackupFolder, "Where to keep server backups", nullptr);
  frame();
  ASSERT_EQ(portal_->calls().size(), 1u);
  EXPECT_TRUE(portal_->calls()[0].directory);
  EXPECT_EQ(portal_->calls()[0].title, "Where to keep server backups");
  frame();
  // Comparing the whole list also shows that nothing else was asked of the engine.
  EXPECT_EQ(calls(), (std::vector<std::string>{"set_backup_dir " + dir_.path().string()}));

  // A restore source while no wizard is open is dropped.
  portal_->script(0, {uri(dir_.path())});
  images::request_folder_pick(images::FolderPurpose::RestoreSource, "Choose the server's backup folder", nullptr);
  frame();
  frame();
  EXPECT_EQ(calls().size(), 1u);
  // The dropped folder must be taken out of the queue too, or it could turn up in a wizard opened
  // later.
  EXPECT_TRUE(images::take_picked_folders().empty());

  // With a wizard open, a backup folder becomes its restore source.
  const fs::path backup = dir_.path() / "backup";
  // Builds a small backup with a description and a database file; the wizard takes the server's
  // name, Club, from the JSON.
  fs::create_directories(backup / "database");
  std::ofstream(backup / "server.json") << R"({"key":"k","name":"Club","host":"h","port":7766,"last_backup":0,)"
                                           R"("files":2,"bytes":1,"server_version":"0.6.4"})";
  std::ofstream(backup / "database" / "latest.db") << "db";
  // Opened only after the earlier pick was dropped, so an empty restore source here proves that it
  // was not kept.
  app_->dialog_state().open_wizard(create::new_ssh_form("Ana"));
  EXPECT_FALSE(app_->dialog_state().wizard->restore) << "the earlier pick went nowhere";
  portal_->script(0, {uri(backup)});
  images::request_folder_pick(images::FolderPurpose::RestoreSource, "Choose the server's backup folder", nullptr);
  frame();
  frame();
  ASSERT_TRUE(app_->dialog_state().wizard->restore);
  EXPECT_EQ(app_->dialog_state().wizard->restore->folder, backup);
  EXPECT_EQ(app_->dialog_state().wizard->server_name, "Club");
}

// While a dialog has the focus the window never sees a key come up, so held keys are released once
// the dialog is done.
TEST_F(ChooserFrames, AKeyHeldWhenTheDialogOpenedIsLetGo) {
  constexpr int kKey = 65;
  // Set directly, as no real key event reaches this headless window.
  ImGui::GetIO().KeysDown[kKey] = true;
  portal_->script(1);  // cancelled
  images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
  frame();
  // The dialog has run at the end of this frame, but keys are let go only on the next one.
  EXPECT_TRUE(ImGui::GetIO().KeysDown[kKey]);
  frame();
  EXPECT_FALSE(ImGui::GetIO().KeysDown[kKey]) << "the dialog swallowed the key's release";
  EXPECT_FALSE(app_->dialog_state().crop_job);
  EXPECT_TRUE(notices().empty()) << "a cancel says nothing";
}

// Restarts the App on the same bus with no portal to answer.
TEST_F(ChooserFrames, NoPortalShowsTheNoticeAsAnError) {
  start(nullptr);
  images::request_image_pick(images::pick::OwnAvatar{}, false, nullptr);
  // One frame is enough here: the failure is reported when the dialog is run and does not wait for
  // the next frame as a result does.
  frame();
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].text, images::kNoPortalText);
  EXPECT_TRUE(notices()[0].error);
}

}  // namespace
}  // namespace tovra::test
