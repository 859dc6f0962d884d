#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "engine/config_load.h"
#include "engine/state/notices.h"
#include "engine/tests/temp_dir.h"
#include "proto/config.h"
#include "proto/private_files.h"

namespace tovra::state {
namespace {

using testing::mode_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::filesystem::path kGolden = std::filesystem::path(TOVRA_SOURCE_DIR) / "engine/tests/data/config_defaults.json";

TEST(ConfigSave, DefaultsMatchTheGoldenFileInAPrivateFolder) {
  TempDir tmp;
  const auto dir = tmp / "a" / "b";
  ASSERT_TRUE(Config::save(dir, Config::defaults()).ok());
  const std::string written = read_file(dir / "config.json");
  EXPECT_EQ(written, read_file(kGolden));
  EXPECT_NE(written.back(), '\n');
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);  // made here, so private too
  EXPECT_EQ(mode_of(tmp.path()), 0700u);  // mkdtemp's own mode, untouched
  EXPECT_FALSE(std::filesystem::exists(dir / "config.tmp"));

  auto back = Config::load_checked(dir);
  EXPECT_EQ(back.state, ConfigFileState::Loaded);
  EXPECT_EQ(back.config, Config::defaults());
}

TEST(ConfigSave, ExistingParentsKeepTheirMode) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "shared");
  ::chmod((tmp / "shared").c_str(), 0755);
  ASSERT_TRUE(Config::save(tmp / "shared" / "tovra", Config::defaults()).ok());
  EXPECT_EQ(mode_of(tmp / "shared"), 0755u);
  EXPECT_EQ(mode_of(tmp / "shared" / "tovra"), 0700u);
}

TEST(ConfigSave, RoundTripsAFullConfigAndDropsUnknownKeys) {
  TempDir tmp;
  write_file(tmp / "config.json", R"({"display_name": "Ann", "theme": "dark",
    "servers": [{"key": "k1", "host": "h", "port": 7766, "invite": "code", "extra": 1}],
    "settings": {"ptt_key": "F5", "unknown": [1, 2]}, "muted_servers": ["k1"]})");
  auto load = Config::load_checked(tmp.path());
  ASSERT_EQ(load.state, ConfigFileState::Loaded);
  ASSERT_TRUE(Config::save(tmp.path(), load.config).ok());
  const std::string text = read_file(tmp / "config.json");
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(Config::load(tmp.path()), load.config);
}

TEST(ConfigSave, LeftoverTemporaryFileIsRemovedFirst) {
  TempDir tmp;
  write_file(tmp / "config.tmp", "half a file");
  ASSERT_TRUE(Config::save(tmp.path(), Config::defaults()).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp / "config.tmp"));
  EXPECT_EQ(read_file(tmp / "config.json"), read_file(kGolden));
}

TEST(ConfigSave, LeftoverTemporarySymlinkIsRemovedNotFollowed) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "dir");
  std::filesystem::create_directory(tmp / "elsewhere");
  write_file(tmp / "elsewhere" / "target", "precious");
  std::filesystem::create_symlink(tmp / "elsewhere" / "target", tmp / "dir" / "config.tmp");
  ASSERT_TRUE(Config::save(tmp / "dir", Config::defaults()).ok());
  EXPECT_EQ(read_file(tmp / "elsewhere" / "target"), "precious");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp / "dir" / "config.tmp")));
  EXPECT_EQ(read_file(tmp / "dir" / "config.json"), read_file(kGolden));
}

TEST(ConfigSave, FolderInPlaceOfTheTemporaryFileFailsAndKeepsTheOldFile) {
  TempDir tmp;
  write_file(tmp / "config.json", R"({"display_name": "Old"})");
  std::filesystem::create_directories(tmp / "config.tmp" / "inner");
  auto saved = Config::save(tmp.path(), Config::defaults());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message().rfind("writing " + (tmp / "config.tmp").string() + ": ", 0), 0u) << saved.message();
  EXPECT_EQ(read_file(tmp / "config.json"), R"({"display_name": "Old"})");
}

TEST(ConfigSave, NonUtf8BackupFolderWritesNothing) {
  TempDir tmp;
  write_file(tmp / "config.json", "{}");
  Config c;
  c.backup_dir = std::filesystem::path("/tmp/\xff");
  auto saved = Config::save(tmp.path(), c);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(tmp / "config.json"), "{}");
}

TEST(WriteAtomic, RenameFailureNamesTheTargetAndLeavesTheTemporaryFile) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "thing.key" / "inner");  // a non-empty folder cannot be replaced
  auto written = write_atomic(tmp / "thing.key", "bytes");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.message().rfind("replacing " + (tmp / "thing.key").string() + ": ", 0), 0u) << written.message();
  EXPECT_EQ(read_file(tmp / "thing.tmp"), "bytes");
  EXPECT_EQ(mode_of(tmp / "thing.tmp"), 0600u);
}

// A refused file stays byte for byte until the first save, which moves it
// aside intact under the name the load promised.
TEST(ConfigSave, DamagedFileIsKeptAsideByTheFirstSave) {
  const std::string damaged[] = {
      R"({"servers": [{"key": "k", "host": "h"}]})",  // no port
      "\xEF\xBB\xBF{}",                                 // byte-order mark
  };
  for (const std::string& bytes : damaged) {
    TempDir tmp;
    write_file(tmp / "config.json", bytes);
    lib::take_queued_notices();

    Config c = load_config(tmp.path());
    EXPECT_EQ(c, Config::defaults());
    auto notices = lib::take_queued_notices();
    ASSERT_EQ(notices.size(), 1u);
    std::smatch m;
    const std::regex want(
        R"(Your settings file couldn't be read, so default settings are in use\. The old file was kept as )"
        R"((config\.damaged-\d{8}-\d{6}\.json)\.)");
    ASSERT_TRUE(std::regex_match(notices[0], m, want)) << notices[0];
    const std::string kept = m[1];
    EXPECT_EQ(read_file(tmp / "config.json"), bytes);

    c.display_name = "New";
    ASSERT_TRUE(Config::save(tmp.path(), c).ok());
    EXPECT_EQ(read_file(tmp / kept), bytes);
    EXPECT_EQ(Config::load(tmp.path()).display_name, "New");

    // Later saves of the run write over the good file, keeping nothing more.
    ASSERT_TRUE(Config::save(tmp.path(), c).ok());
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
  }
}

TEST(ConfigSave, KeptNameCountsOnWhenTaken) {
  TempDir tmp;
  write_file(tmp / "config.json", "not json");
  auto load = Config::load_checked(tmp.path());
  ASSERT_EQ(load.state, ConfigFileState::Damaged);
  // Someone takes the promised name (and the "-2" form) before the save.
  write_file(load.kept_as, "first");
  auto stem = load.kept_as.stem().string();
  write_file(tmp / (stem + "-2.json"), "second");
  ASSERT_TRUE(Config::save(tmp.path(), Config::defaults()).ok());
  EXPECT_EQ(read_file(load.kept_as), "first");
  EXPECT_EQ(read_file(tmp / (stem + "-2.json")), "second");
  EXPECT_EQ(read_file(tmp / (stem + "-3.json")), "not json");
}

TEST(ConfigSave, UnreadableFileCountsAsDamaged) {
  // A folder in the file's place cannot be read, even by root.
  TempDir tmp;
  std::filesystem::create_directories(tmp / "config.json" / "x");
  auto load = Config::load_checked(tmp.path());
  ASSERT_EQ(load.state, ConfigFileState::Damaged);
  ASSERT_TRUE(Config::save(tmp.path(), Config::defaults()).ok());
  EXPECT_TRUE(std::filesystem::is_directory(load.kept_as / "x"));
  EXPECT_EQ(read_file(tmp / "config.json"), read_file(kGolden));
}

}  // namespace
}  // namespace tovra::state
