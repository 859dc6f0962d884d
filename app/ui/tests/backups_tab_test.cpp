// The Backups tab of the server settings: the status line in a fixed time
// zone, the folder check "Open folder" makes before it creates or opens
// anything, and the tab headless over the fake engine (server.json read on
// opening, on a change of folder and when a backup ends; a running backup;
// the canonical path handed to the opener; the folder chooser's title).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>

#include "app/ui/backups_tab.h"
#include "app/toolkit/folder_open.h"
#include "app/images/file_choosers.h"
#include "app/ui/picture_seams.h"
#include "app/testing/dialog_harness.h"
#include "proto/backup_info.h"

namespace tovra::test {
namespace {

using namespace app;
namespace fs = std::filesystem;

// Local time is this fixed zone (UTC-5 in March, UTC-4 in July) while it lives.
class FixedZone {
 public:
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned. tzset makes the C library take up the new zone.
  FixedZone() {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  // Puts back the earlier zone, or removes the variable if there was none, so later tests in the
  // process see the environment they started with.
  ~FixedZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is different from being set to an empty string.
  std::optional<std::string> old_;
};

// Before the change to summer time on the second Sunday of March, so 19:07 UTC reads 2:07 PM.
constexpr std::int64_t kMarch5 = 1709665620000;  // 2024-03-05 19:07 UTC
// In summer time, four hours behind UTC, so 13:05 UTC reads 9:05 AM.
constexpr std::int64_t kJuly9 = 1720530300000;   // 2024-07-09 13:05 UTC

TEST(BackupsTabRules, TheStatusLineInAFixedZone) {
  FixedZone zone;
  using S = backup::BackupStatus;
  // An absent status and an absent manifest time are both real states, hence the optionals.
  struct Case {
    const char* what;
    std::optional<S> status;
    std::optional<std::int64_t> manifest;
    std::string line;
  };
  // The cases fix an order of preference: a running backup, then the status's own time, then the
  // time in server.json, then "Not backed up yet". A time too large or small to be turned into a
  // date leaves the line ending after its prefix.
  const Case cases[] = {
      {"running beats every time", S{true, kMarch5, std::nullopt}, kJuly9, "Backing up now…"},
      {"the status's time", S{false, kMarch5, std::nullopt}, std::nullopt, "Last backed up Mar 5, 2024 at 2:07 PM"},
      {"the status's time over server.json's", S{false, kMarch5, std::nullopt}, kJuly9,
       "Last backed up Mar 5, 2024 at 2:07 PM"},
      {"server.json's time, summer time", std::nullopt, kJuly9, "Last backed up Jul 9, 2024 at 9:05 AM"},
      {"a failure alone knows no time", S{false, std::nullopt, "boom"}, kJuly9,
       "Last backed up Jul 9, 2024 at 9:05 AM"},
      {"nothing", std::nullopt, std::nullopt, "Not backed up yet"},
      {"a failure and no server.json", S{false, std::nullopt, "boom"}, std::nullopt, "Not backed up yet"},
      {"out of range", std::nullopt, std::numeric_limits<std::int64_t>::max(), "Last backed up "},
      {"out of range below", S{false, std::numeric_limits<std::int64_t>::min(), std::nullopt}, std::nullopt,
       "Last backed up "},
  };
  // The function takes a pointer, with null for no status.
  for (const Case& c : cases)
    EXPECT_EQ(dialogs::backup_status_line(c.status ? &*c.status : nullptr, c.manifest), c.line) << c.what;
}

TEST(BackupFolderOpen, OnlyASafeNameDirectlyInsideTheRoot) {
  TempDir dir;
  // Neither level exists yet, so the accepted cases also show that the root is created along with
  // the folder.
  const fs::path root = dir.path() / "backups" / "deep";
  struct Case {
    std::string name;
    bool opens;
  };
  const Case cases[] = {
      {"..", false}, {".", false}, {"", false}, {"a/b", false}, {"-x", false}, {"line\nbreak", false},
      {"tab\there", false}, {"back\\slash", false}, {"del\x7f", false}, {"c1\xC2\x85", false}, {"bad\xff", false},
      {"Game Night (abcdefgh)", true}, {"Café 'n' co-op_1 (k1)", true},
  };
  // Each name goes through the name rule alone and then the whole check, and both must give the
  // same answer.
  for (const Case& c : cases) {
    EXPECT_EQ(safe_folder_name(c.name), c.opens) << c.name;
    const auto opened = backup_folder_to_open(root, root / c.name);
    EXPECT_EQ(opened.has_value(), c.opens) << c.name;
    if (!opened) continue;
    // Compared with the resolved root because the temporary directory's own path may run through a
    // link. The root exists by now, which canonical() needs.
    EXPECT_EQ(*opened, fs::canonical(root) / c.name);
    struct stat st {};
    ASSERT_EQ(::stat(opened->c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "backups" / "a")) << "nothing made for a refused name";
  EXPECT_FALSE(fs::exists(dir.path() / "backups" / "x")) << "nothing made for a refused name";

  // A folder elsewhere than directly in the root.
  EXPECT_FALSE(backup_folder_to_open(root, dir.path() / "Game Night (abcdefgh)"));
  // The last part is an acceptable name, but its parent is a subfolder of the root and not the
  // root.
  EXPECT_FALSE(backup_folder_to_open(root, root / "sub" / "Game Night (abcdefgh)"));
  // A link in the root that leads out of it.
  fs::create_directories(dir.path() / "elsewhere");
  // The name passes the rule and the link lies directly in the root, so only resolving it shows
  // that it leads outside.
  fs::create_symlink(dir.path() / "elsewhere", root / "Linked (k1)");
  EXPECT_FALSE(backup_folder_to_open(root, root / "Linked (k1)"));
  // A root written with a final separator is the same root.
  EXPECT_EQ(backup_folder_to_open(root.string() + "/", root / "Game Night (abcdefgh)"),
            fs::canonical(root) / "Game Night (abcdefgh)");
  // A root reached through a link resolves to where it really is.
  fs::create_directory_symlink(root, dir.path() / "via");
  // Root and folder are both given through the link, so they agree with each other, and the result
  // must still be the resolved path.
  EXPECT_EQ(backup_folder_to_open(dir.path() / "via", dir.path() / "via" / "Game Night (abcdefgh)"),
            fs::canonical(root) / "Game Night (abcdefgh)");
}

// Records the folder chooser's titles; answers with no folder.
class TitleDialogs final : public images::NativeDialogs {
 public:
  Result<std::vector<fs::path>> open_files(const std::string&, bool, bool) override {
    return std::vector<fs::path>{};
  }
  Result<std::optional<fs::path>> pick_folder(const std::string& title) override {
    // Kept in call order, so a test can check both the wording and how often the chooser was
    // asked.
    titles.push_back(title);
    return std::optional<fs::path>{};
  }
  Result<std::optional<fs::path>> save_file(const std::string&, const std::string&) override {
    return std::optional<fs::path>{};
  }
  std::vector<std::string> titles;
};

// JSON for one connected server, k1, owned by the user and offering backups. The argument is
// pasted in after the features list, so it must be empty or begin with a comma.
std::string owner_fixture(const std::string& backup) {
  return R"({"servers": [{"key": "k1", "name": "Game Night", "status": "connected", "me": "u1",
                          "members": [{"user_id": "u1", "name": "Me", "role": "owner"}],
                          "features": ["backup"])" +
         backup + "}]}";
}

// Leaves a server.json as a finished backup would, creating the folder first. The key is fixed to
// the fixture's k1.
void write_manifest(const fs::path& folder, std::int64_t at) {
  fs::create_directories(folder);
  BackupInfo info;
  info.key = "k1";
  info.last_backup = at;
  write_file(folder / "server.json", info.serialize());
}

class BackupsTab : public DialogHarness {
 protected:
  void open_backups() { open(modal::ServerSettings{"k1", "Game Night", 3}); }
  fs::path folder() { return engine_->backup_folder("k1"); }
  // Plays the engine's part by replacing k1's status in the shared state. What write() returns is
  // a temporary that ends with the statement, before the frames are drawn.
  void set_status(backup::BackupStatus status) {
    engine_->shared().write()->backups["k1"] = std::move(status);
    frames(2);
  }
  // A member, so the zone holds for the whole test and the expected clock times don't depend on
  // the machine.
  FixedZone zone_;
};

TEST_F(BackupsTab, ShowsTheStatusTheFailureAndTheFolder) {
  // The status carries an error and no time, so the "not yet" line and the failure line must
  // appear together.
  start(owner_fixture(R"(, "backup": {"last_error": "writing x: disk full"})"));
  open_backups();
  // The folder is named after the server with its key in brackets, which keeps servers of the same
  // name apart.
  EXPECT_EQ(folder(), dir_.path() / "Tovra Server Backups" / "Game Night (k1)");
  EXPECT_NE(rect("selectable:Backups"), nullptr);
  EXPECT_NE(text("BACKUPS ON THIS PC"), nullptr);
  EXPECT_TRUE(shows("copied to this PC every hour"));
  EXPECT_NE(text("Not backed up yet"), nullptr);
  const DrawnItem* failure = text("The last try failed: writing x: disk full");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->colour, 0xe5484du);
  const DrawnItem* path = text(folder().string());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->colour, 0x7d7067u);
  for (const char* b : {"Back up now", "Open folder", "Change folder…"}) EXPECT_NE(rect(std::string("button:") + b), nullptr) << b;
  EXPECT_TRUE(shows("The backup includes direct messages"));
  EXPECT_FALSE(fs::exists(folder())) << "showing the tab makes nothing";
}

TEST_F(BackupsTab, ARunningBackupShowsBackingUpNowAndDisablesTheButton) {
  start(owner_fixture(""));
  open_backups();
  ASSERT_TRUE(click("Back up now"));
  EXPECT_EQ(count_calls("back_up k1"), 1u);
  set_status({true, std::nullopt, std::nullopt});
  EXPECT_NE(text("Backing up now…"), nullptr);
  EXPECT_EQ(text("Not backed up yet"), nullptr);
  // The click still finds the button, so the unchanged call count is what proves it is disabled.
  ASSERT_TRUE(click("Back up now"));
  EXPECT_EQ(count_calls("back_up k1"), 1u) << "disabled while it runs";

  // The backup writes server.json and fails at its last step: the tab reads
  // the file once the run is over and adds the failure line.
  write_manifest(folder(), kMarch5);
  // The file now holds a time, but the running state must keep precedence over it.
  frames(2);
  EXPECT_NE(text("Backing up now…"), nullptr);
  // This status has no time of its own, so the March date can only have come from server.json,
  // read when the run ended.
  set_status({false, std::nullopt, "the list of what to back up: gone"});
  EXPECT_NE(text("Last backed up Mar 5, 2024 at 2:07 PM"), nullptr);
  EXPECT_NE(text("The last try failed: the list of what to back up: gone"), nullptr);
  // A failed run must leave the button usable again: the count goes from 1 to 2.
  ASSERT_TRUE(click("Back up now"));
  EXPECT_EQ(count_calls("back_up k1"), 2u);
}

TEST_F(BackupsTab, ServerJsonIsReadOnOpeningAndOnAChangeOfFolderNotEveryFrame) {
  start(owner_fixture(""));
  open_backups();
  EXPECT_NE(text("Not backed up yet"), nullptr);
  // Written after the tab has already read the folder, so an unchanged line over three frames
  // shows that the file isn't read again on each one.
  write_manifest(folder(), kMarch5);
  frames(3);
  EXPECT_NE(text("Not backed up yet"), nullptr) << "read when the tab opened, not since";

  // Reopened, the tab reads it.
  ASSERT_TRUE(click("Done"));
  frame();
  EXPECT_FALSE(app_->dialog_state().dialog);
  open_backups();
  EXPECT_NE(text("Last backed up Mar 5, 2024 at 2:07 PM"), nullptr);

  // Another folder: its path and its server.json from the next frame on.
  const fs::path other = dir_.path() / "cloud";
  // In place before the folder changes, because the change itself triggers the read.
  write_manifest(other / "Game Night (k1)", kJuly9);
  engine_->set_backup_dir(other);
  // The July time replaces the March one, so the line isn't left over from the old folder.
  frames(2);
  EXPECT_NE(text((other / "Game Night (k1)").string()), nullptr);
  EXPECT_NE(text("Last backed up Jul 9, 2024 at 9:05 AM"), nullptr);
}

TEST_F(BackupsTab, OpenFolderHandsTheCanonicalPathToTheOpener) {
  const fs::path real = dir_.path() / "real-root";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir_.path() / "linked-root");
  std::vector<fs::path> opened;
  platform_.open_folder = [&](const fs::path& p) {
    opened.push_back(p);
    return true;
  };
  // Held here as well as by the seams, so the recorded titles can be read at the end.
  auto dialogs = std::make_shared<TitleDialogs>();
  start(owner_fixture(""), default_picture_seams(dialogs));
  engine_->set_backup_dir(dir_.path() / "linked-root");
  open_backups();
  // The tab shows the path as it was configured, link included; only the opener gets the resolved
  // one.
  EXPECT_NE(text((dir_.path() / "linked-root" / "Game Night (k1)").string()), nullptr);
  ASSERT_TRUE(click("Open folder"));
  ASSERT_EQ(opened.size(), 1u);
  // The folder didn't exist before the click, so this also covers its creation, with the
  // permissions checked below.
  EXPECT_EQ(opened[0], fs::canonical(real) / "Game Night (k1)");
  struct stat st {};
  ASSERT_EQ(::stat(opened[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(click("Change folder…"));
  frames(2);
  // Comparing the whole list checks that the chooser was opened exactly once.
  EXPECT_EQ(dialogs->titles, std::vector<std::string>{"Where to keep server backups"});
}

}  // namespace
}  // namespace tovra::test
