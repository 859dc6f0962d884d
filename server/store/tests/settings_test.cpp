/*
 * Exercises the store's key-value settings and its backup to another file. The backup tests look
 * at the result from outside, through the folder's contents, the file mode and a plain connection
 * opened on the copy. One runs the backup on a second thread and writes through the store
 * meanwhile, which makes its order of steps matter.
 */
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using SettingsTest = StoreTest;

TEST_F(SettingsTest, MetaValues) {
  // A key never set reads as nullopt, which callers can tell apart from a stored empty string
  // below.
  EXPECT_EQ(db().get_meta("name"), std::nullopt);
  ASSERT_TRUE(db().set_meta("name", "First").ok());
  ASSERT_TRUE(db().set_meta("name", "Second").ok());
  EXPECT_EQ(db().get_meta("name"), "Second");
  ASSERT_TRUE(db().set_meta("name", "").ok());
  EXPECT_EQ(db().get_meta("name"), "");
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM meta WHERE key = 'name'"), "1");
  raw().exec("UPDATE meta SET value = X'31' WHERE key = 'name'");  // a blob is no text
  EXPECT_EQ(db().get_meta("name"), std::nullopt);
}

TEST_F(SettingsTest, BackupReplacesFileAndHoldsUncheckpointedCommits) {
  const auto copy = dir_.path() / "backup-1.db";
  // This text is no database, so the checks below pass only if the backup replaces the file rather
  // than writing into it.
  std::ofstream(copy) << "an older backup";
  ASSERT_TRUE(db().set_meta("name", "Club").ok());
  // Copying the main file alone would miss this commit.
  ASSERT_GT(std::filesystem::file_size(file().string() + "-wal"), 0u);  // still only in the log
  ASSERT_TRUE(db().backup_to(copy).ok());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    Raw copy_raw(copy);
    EXPECT_EQ(copy_raw.one("SELECT value FROM meta WHERE key = 'name'"), "Club");
  }
  // Nothing but the database, the log, its index and the copy is left.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"backup-1.db", "tovra.db", "tovra.db-shm", "tovra.db-wal"}));
}

// The copy reads on a connection of its own: the store goes on serving
// (here: a write) while a large database is being copied.
TEST_F(SettingsTest, BackupDoesNotHoldTheStoreWhileCopying) {
  raw().exec("CREATE TABLE filler(b BLOB)");
  // Adds 96 blobs of 1 MiB each, so the copy lasts long enough to be caught in progress.
  raw().exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 96) "
             "INSERT INTO filler SELECT zeroblob(1048576) FROM n");
  const auto copy = dir_.path() / "big.db";
  std::atomic<bool> done{false};
  // Written by the thread and read only after join, so it needs no lock.
  Status copied;
  std::thread t([&] {
    copied = db().backup_to(copy);
    done = true;
  });
  // Wait until the copy's file exists (the copy starts right after).
  auto copying = [&] {
    for (auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with("big.db.tmp-")) return true;
    return false;
  };
  while (!done && !copying()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(done.load()) << "the copy ended before it could be watched";
  ASSERT_TRUE(db().set_meta("written", "during the copy").ok());
  // Were the store held for the whole copy, set_meta would return only after it, with done set or
  // about to be.
  EXPECT_FALSE(done.load()) << "the write waited for the whole copy";
  t.join();
  ASSERT_TRUE(copied.ok()) << copied.message();
  Raw copy_raw(copy);
  EXPECT_EQ(copy_raw.one("SELECT COUNT(*) FROM filler"), "96");
}

TEST_F(SettingsTest, BackupErrors) {
  auto missing = db().backup_to(dir_.path() / "no-such-folder" / "b.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.message().starts_with("copying the database: ")) << missing.message();
  // The full message adds the cause after the colon, while the outermost one is the step alone.
  EXPECT_EQ(outermost_message(missing.error()), "copying the database");
  // The byte 0xFF never occurs in UTF-8, so this path is refused with its own message, without the
  // copying prefix.
  auto bad = db().backup_to(dir_.path() / std::string("b\xff.db"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "backup path isn't text");
}

}  // namespace
}  // namespace tovra::db::testing
