// Server settings over the real engine in this process, a real tovra-server
// on loopback and a bot: the owner renames the server and the bot hears it;
// a role created, renamed by typing, coloured and given a permission in the
// editor is what the server then lists; "Back up now" under a backups root
// chosen through "Change folder…" writes the server's folder with its
// server.json and the tab reads "Last backed up …".
#include <gtest/gtest.h>

#include <optional>

#include "app/base/local_time.h"
#include "app/ui/picture_seams.h"
#include "app/testing/dialog_harness.h"
#include "app/testing/silent_engine.h"
#include "engine/backup/folders.h"
#include "engine/engine.h"
#include "engine/tests/engine_fixture.h"
#include "proto/backup_info.h"

namespace tovra::test {
namespace {

using namespace app;
using namespace std::chrono_literals;
using enginetest::eventually;
using enginetest::ServerProcess;
namespace fs = std::filesystem;

// Answers the folder chooser with one folder.
class FolderDialogs final : public images::NativeDialogs {
 public:
  explicit FolderDialogs(fs::path folder) : folder_(std::move(folder)) {}
  Result<std::vector<fs::path>> open_files(const std::string&, bool, bool) override {
    return std::vector<fs::path>{};
  }
  Result<std::optional<fs::path>> pick_folder(const std::string&) override { return std::optional<fs::path>{folder_}; }
  Result<std::optional<fs::path>> save_file(const std::string&, const std::string&) override {
    return std::optional<fs::path>{};
  }

 private:
  fs::path folder_;
};

class ServerSettingsReal : public DialogHarness {
 protected:
  void SetUp() override {
    DialogHarness::SetUp();
    auto e = Engine::start_shared(silent(dir_.path()));
    ASSERT_TRUE(e.ok()) << e.message();
    real_ = e.value();
    start_over(real_, default_picture_seams(std::make_shared<FolderDialogs>(root_.path())));
    std::vector<UiAction> join;
    join.push_back(action::JoinServer{server_.owner_link()});
    app_->dispatch(window_, join);
    bot_.emplace(enginetest::start_engine(silent(bot_home_.path())));
    auto key = bot_->join(server_.invite_link());
    ASSERT_TRUE(key.ok()) << key.message();
    key_ = *key;
    // Connected, and the ready snapshot names the own user as the owner.
    ASSERT_TRUE(eventually([&] {
      frame();
      auto s = real_->shared().read();
      const auto* server = s->find_server(key_);
      auto b = bot_->shared().read();
      const auto* seen = b->find_server(key_);
      return server && server->me && server->me->role == MemberRole::Owner && seen &&
             seen->status.state == state::ConnState::Connected;
    }, 60s));
  }
  void TearDown() override {
    DialogHarness::TearDown();
    real_.reset();
    bot_.reset();
  }
  // Frames until `done`; false after a minute.
  bool frames_until(const std::function<bool()>& done) {
    return eventually([&] {
      frame();
      return done();
    }, 60s);
  }
  void backspace(int times) {
    for (int i = 0; i < times; ++i) {
      ImGui::GetIO().KeysDown[259] = true;
      frame();
      ImGui::GetIO().KeysDown[259] = false;
      frame();
    }
  }
  std::optional<RoleDef> bot_role(const std::string& name) {
    auto b = bot_->shared().read();
    for (const RoleDef& r : b->find_server(key_)->roles)
      if (r.name == name) return r;
    return std::nullopt;
  }

  ServerProcess server_;
  TempDir root_, bot_home_;
  std::optional<Engine> bot_;
  std::shared_ptr<Engine> real_;
  std::string key_;
};

TEST_F(ServerSettingsReal, ARenameReachesTheBot) {
  open(modal::ServerSettings{key_, "  Renamed crew ", 0});
  ASSERT_TRUE(click("Save"));
  EXPECT_TRUE(eventually([&] {
    auto b = bot_->shared().read();
    return b->find_server(key_)->info.name == "Renamed crew";
  }, 60s));
  EXPECT_TRUE(frames_until([&] { return real_->shared().read()->find_server(key_)->info.name == "Renamed crew"; }));
}

TEST_F(ServerSettingsReal, ACreatedRoleSavedIsWhatTheServerLists) {
  open(modal::ServerSettings{key_, server_.name(), 1});
  ASSERT_TRUE(click("Create role"));
  ASSERT_TRUE(frames_until([&] { return rect("role:dot:new role") != nullptr; }));
  click_at(centre(*rect("role:dot:new role")));
  ASSERT_TRUE(app_->dialog_state().role_draft);
  EXPECT_EQ(app_->dialog_state().role_draft->name, "new role");

  // The name typed over, the first swatch, Kick members.
  frames(2);
  click_at(centre(*rect("field:role-name")));
  backspace(8);
  type("Moderators");
  frames(2);
  std::optional<DrawnItem> swatch;
  for (const auto& d : DrawRecord::last_frame())
    if (!swatch && d.kind == DrawnItem::Kind::Rect && d.text == "swatch") swatch = d;
  ASSERT_TRUE(swatch);
  click_at(centre(*swatch));
  frames(2);
  const DrawnItem* kick = rect("permission:Kick members");
  ASSERT_NE(kick, nullptr);
  click_at(centre(*kick));
  ASSERT_TRUE(click("Save changes"));

  std::optional<RoleDef> listed;
  ASSERT_TRUE(eventually([&] {
    listed = bot_role("Moderators");
    return listed && listed->perms == 0x02;
  }, 60s)) << "the bot never heard of the saved role";
  EXPECT_EQ(listed->color, 0x1abc9cu);
  EXPECT_FALSE(listed->hoist);
  EXPECT_FALSE(bot_role("new role"));
  // The owner's list agrees, and the draft matches it: nothing left to save.
  ASSERT_TRUE(frames_until([&] {
    const auto s = real_->shared().read();
    for (const RoleDef& r : s->find_server(key_)->roles)
      if (r.id == listed->id) return r == *listed;
    return false;
  }));
  EXPECT_EQ(app_->dialog_state().role_draft->id, listed->id);
}

TEST_F(ServerSettingsReal, BackUpNowWritesTheFolderAndTheTabSaysWhen) {
  ASSERT_TRUE(frames_until([&] { return real_->shared().read()->can_back_up(key_); }))
      << "the server offers no backups";
  open(modal::ServerSettings{key_, server_.name(), 3});
  EXPECT_NE(text("Not backed up yet"), nullptr);
  ASSERT_TRUE(click("Change folder…"));
  const fs::path folder = root_.path() / backup::folder_name(key_, server_.name());
  ASSERT_TRUE(frames_until([&] { return text(folder.string()) != nullptr; })) << "the chosen root never showed";
  EXPECT_EQ(real_->backup_folder(key_), folder);

  ASSERT_TRUE(click("Back up now"));
  ASSERT_TRUE(frames_until([&] { return shows("Last backed up "); })) << "the backup never ended";
  const auto done = real_->shared().read()->backups.at(key_);
  ASSERT_TRUE(done.last_done) << done.last_error.value_or("");
  EXPECT_NE(text("Last backed up " + local_time_text(*done.last_done, kBackupTimeFormat)), nullptr);
  const auto info = backup::read_manifest(folder);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->key, key_);
  EXPECT_EQ(info->last_backup, *done.last_done);
  EXPECT_TRUE(fs::exists(folder / "database" / "latest.db"));
}

}  // namespace
}  // namespace tovra::test
