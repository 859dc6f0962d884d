// Backup folders, the writing of backup files, and snapshot names.
#include <gtest/gtest.h>

#include "engine/backup/folders.h"
#include "engine/backup/layout.h"
#include "engine/backup/tests/test_util.h"

namespace tovra::backup {
namespace {

using backuptest::EnvVar;
using backuptest::TempDir;

// The suffix is the key's first eight letters or digits: "ab-_Cd12efGHIJ" loses "-" and "_" and
// gives "abCd12ef". The name keeps letters of any script, digits, spaces, "-", "_" and "'", and
// becomes "Server" if nothing remains.
TEST(FolderName, Table) {
  struct Case {
    std::string key, name, expected;
  };
  const std::string fifty(50, 'x');
  // "../etc" shows that a name can't climb out of the backup root, since dots and slashes are
  // dropped. The literal with the bad bytes is split in two because "b" is a hex digit and would
  // otherwise join the \xfe escape.
  const std::vector<Case> cases{
      {"ab-_Cd12efGHIJ", "Friends & Family!", "Friends  Family (abCd12ef)"},
      {"ab-_Cd12efGHIJ", "!!! @#$ ***", "Server (abCd12ef)"},
      {"abcdefghij", fifty, std::string(40, 'x') + " (abcdefgh)"},
      {"abcdefghij", "../etc", "etc (abcdefgh)"},
      {"abcdefghij", "/", "Server (abcdefgh)"},
      {"abcdefghij", "  Ünïcode Café 42 ", "Ünïcode Café 42 (abcdefgh)"},
      {"abcdefghij", "Tom's_club-2", "Tom's_club-2 (abcdefgh)"},
      {"abcdefghij", "日本語のサーバー", "日本語のサーバー (abcdefgh)"},
      {"abcdefghij", "bad\xff\xfe" "bytes\n\t", "badbytes (abcdefgh)"},
      {"-_-a1", "", "Server (a1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_name(c.key, c.name), c.expected) << c.name;
}

TEST(FolderName, FortyKeptCharactersThenTrim) {
  // 39 letters, then spaces: the cut keeps 40 characters and the trim drops
  // the trailing space.
  EXPECT_EQ(folder_name("k", std::string(39, 'a') + "   b"), std::string(39, 'a') + " (k)");
}

TEST(BackupRoot, ChosenFolderThenDocumentsThenDataFolder) {
  TempDir home;
  // Points HOME at an empty folder, so the settings of whoever runs the test can't change the
  // result.
  EnvVar h("HOME", home.path().c_str());
  EnvVar x("XDG_CONFIG_HOME", nullptr);
  // A folder the user chose is taken as it stands; "Tovra Server Backups" is added only to the
  // fallbacks.
  EXPECT_EQ(backup_root(std::string("/mnt/usb/backups"), "/data"), std::filesystem::path("/mnt/usb/backups"));
  // No user-folder settings: the data folder.
  EXPECT_EQ(backup_root(std::nullopt, "/data"), std::filesystem::path("/data/Tovra Server Backups"));

  std::filesystem::create_directories(home.path() / ".config");
  // The wanted line comes after a comment and another setting, so the reader must search by key,
  // and $HOME inside the value must be expanded.
  backuptest::spit(home.path() / ".config" / "user-dirs.dirs",
                   "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  EXPECT_EQ(backup_root(std::nullopt, "/data"), home.path() / "Papers" / "Tovra Server Backups");

  // The home folder itself means "no Documents folder".
  backuptest::spit(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(backup_root(std::nullopt, "/data"), std::filesystem::path("/data/Tovra Server Backups"));

  TempDir config;
  EnvVar x2("XDG_CONFIG_HOME", config.path().c_str());
  backuptest::spit(config.path() / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // The file under .config still says "$HOME/", which would lead to /data, so this result shows
  // that XDG_CONFIG_HOME takes precedence over it.
  EXPECT_EQ(backup_root(std::nullopt, "/data"), std::filesystem::path("/srv/docs/Tovra Server Backups"));
}

TEST(Layout, FoldersArePrivateAndWiderOnesAreTightened) {
  backuptest::Umask umask(022);
  TempDir root;
  const auto folder = root.path() / "deep" / "root" / "Server (abc)";
  // Also has to create the missing parents "deep" and "root". Those stay at 0755, which is 0777
  // less the umask, while the server folder and its three subfolders get 0700.
  ASSERT_TRUE(make_server_folders(folder).ok());
  EXPECT_EQ(backuptest::mode_of(folder), 0700u);
  for (auto sub : {IDENTITY_DIR, FILES_DIR, DATABASE_DIR})
    EXPECT_EQ(backuptest::mode_of(folder / sub), 0700u) << sub;
  // Parents above the server folder keep the default mode.
  EXPECT_EQ(backuptest::mode_of(root.path() / "deep"), 0755u);

  ::chmod((folder / IDENTITY_DIR).c_str(), 0755);
  ::chmod((folder / DATABASE_DIR).c_str(), 0777);
  // Running on folders that already exist must succeed and reset their modes, since each later
  // backup goes through the same call.
  ASSERT_TRUE(make_server_folders(folder).ok());
  EXPECT_EQ(backuptest::mode_of(folder / IDENTITY_DIR), 0700u);
  EXPECT_EQ(backuptest::mode_of(folder / DATABASE_DIR), 0700u);

  // A file in the way of a folder is an error naming it.
  const auto blocked = root.path() / "blocked";
  backuptest::spit(blocked, "x");
  auto st = make_server_folders(blocked);
  ASSERT_FALSE(st.ok());
  // Looks for the path anywhere in the message, because the system's error text around it can
  // vary.
  EXPECT_NE(st.message().find("creating " + blocked.string()), std::string::npos) << st.message();
}

TEST(Layout, WritesGoThroughPartialFiles) {
  backuptest::Umask umask(022);
  TempDir dir;
  const auto plain = dir.path() / "server.json";
  ASSERT_TRUE(write_file(plain, backuptest::bytes_of("{}")).ok());
  EXPECT_EQ(backuptest::slurp(plain), "{}");
  EXPECT_EQ(backuptest::mode_of(plain), 0644u);
  // The partial name replaces the extension, so server.json is written as server.partial and not
  // server.json.partial. After a good write the rename has taken it away.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "server.partial"));

  // A stale partial file readable by all, and one that is a link elsewhere:
  // neither lends its mode or its target to the private file.
  const auto key = dir.path() / "server-key.der";
  backuptest::spit(dir.path() / "server-key.partial", "stale");
  ::chmod((dir.path() / "server-key.partial").c_str(), 0666);
  ASSERT_TRUE(write_private_file(key, backuptest::bytes_of("SECRET")).ok());
  EXPECT_EQ(backuptest::slurp(key), "SECRET");
  // Reusing the stale file would have kept its 0666, so the private write has to start from a file
  // of its own.
  EXPECT_EQ(backuptest::mode_of(key), 0600u);

  const auto victim = dir.path() / "victim";
  backuptest::spit(victim, "keep");
  // Opening this name in the ordinary way would follow the link and overwrite victim, so the
  // checks below look at both the target's content and the new file's.
  std::filesystem::create_symlink(victim, dir.path() / "latest.partial");
  ASSERT_TRUE(write_private_file(dir.path() / "latest.db", backuptest::bytes_of("DB")).ok());
  EXPECT_EQ(backuptest::slurp(victim), "keep");
  EXPECT_EQ(backuptest::slurp(dir.path() / "latest.db"), "DB");
  EXPECT_EQ(backuptest::mode_of(dir.path() / "latest.db"), 0600u);

  // A file with no extension gets ".partial" added.
  EXPECT_EQ(partial_path(dir.path() / "0123456789abcdef0123456789abcdef"),
            dir.path() / "0123456789abcdef0123456789abcdef.partial");

  // Failures name the partial path (write) or the final path (rename).
  auto missing = write_file(dir.path() / "nope" / "x.db", backuptest::bytes_of("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message().rfind("writing " + (dir.path() / "nope" / "x.partial").string() + ": ", 0), 0u)
      << missing.message();
  // A directory with content can't be replaced by a file, so the partial file is written and the
  // rename then fails. That is how the final path gets into the message.
  std::filesystem::create_directories(dir.path() / "taken.db" / "inside");
  auto rename = write_private_file(dir.path() / "taken.db", backuptest::bytes_of("x"));
  ASSERT_FALSE(rename.ok());
  EXPECT_EQ(rename.message().rfind("writing " + (dir.path() / "taken.db").string() + ": ", 0), 0u)
      << rename.message();
}

TEST(Layout, ReadmeIsTheFixedText) {
  TempDir dir;
  ASSERT_TRUE(write_readme(dir.path()).ok());
  const std::string text = backuptest::slurp(dir.path() / "READ ME.txt");
  // Compares the whole text, so a change to the wording or to the folder names in it must be made
  // here as well.
  EXPECT_EQ(text,
            "This is a backup of a Tovra server you own: every message, channel, member, role, emoji, picture and "
            "file,\n"
            "and the server's identity (the identity folder: keep it private; it's what makes a restored server the "
            "same server).\n"
            "\n"
            "To put the server back (on a new VPS, say): in Tovra, + (Add a server) > Set up a server > Restore "
            "from a backup,\n"
            "and pick this folder. Or by hand, before the server first starts: copy database/latest.db to <data "
            "folder>/tovra.db,\n"
            "files/ to <data folder>/files/, and identity/* into <data folder>/.\n");
}

// An id is exactly 32 hex digits in either case. Anything else yields no path at all, so an id
// sent by a server can't steer a write elsewhere.
TEST(Layout, OnlyStoredFileIdsBecomePaths) {
  const std::filesystem::path folder = "/b/Server (x)";
  EXPECT_EQ(stored_file_path(folder, "0123456789abcdefABCDEF0123456789"),
            folder / "files" / "0123456789abcdefABCDEF0123456789");
  // The entries ending in "g" and "/." are 32 characters long, so a length check alone would let
  // them through.
  for (std::string bad : {std::string("../x"), std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g",
                          std::string(30, 'a') + "/.", std::string()})
    EXPECT_FALSE(stored_file_path(folder, bad).has_value()) << bad;
}

TEST(Layout, SnapshotStampsAreLocalTime) {
  // POSIX writes the offset with the sign reversed, so "-5" means UTC+5.
  EnvVar tz("TZ", "XYZ-5");  // five hours east of UTC, no daylight saving
  ::tzset();
  // 2026-03-01 22:30 UTC is 2026-03-02 03:30 at UTC+5.
  EXPECT_EQ(snapshot_stamp(1'772'404'200), "2026-03-02 03-30");
  // The stamp drops seconds, so the round trip is exact only because 1772404200 is a whole minute.
  EXPECT_EQ(parse_snapshot_stamp("2026-03-02 03-30"), std::optional<std::time_t>(1'772'404'200));
  // The whole text must match: a trailing " copy", a missing time or month 13 is refused, and so
  // is "latest", which keeps latest.db from being taken for a dated snapshot.
  for (auto bad : {"latest", "2026-03-02 03-30 copy", "2026-03-02", "notes", "2026-13-02 03-30"})
    EXPECT_FALSE(parse_snapshot_stamp(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tovra::backup
