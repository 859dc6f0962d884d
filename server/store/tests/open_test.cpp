/*
 * Checks what opening a database does to a new, existing, older or unusable file, and how the
 * store behaves once a table is gone. The opening tests work in their own temporary folder and
 * inspect the result through a raw connection. The size of the write-ahead log serves as evidence:
 * zero after a truncation, unchanged when reopening skipped the scrub. The later tests drop tables
 * to separate reads that throw from reads that return an empty default.
 */
#include <unistd.h>

#include <fstream>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

// Needs a connection to be open: SQLite normally deletes the log when the last one closes, and
// file_size throws for a file that is not there.
std::uintmax_t wal_size(const std::filesystem::path& db) {
  return std::filesystem::file_size(db.string() + "-wal");
}

TEST(OpenTest, NewDatabaseHasSchemaMarkersAndEmptyLog) {
  TempDir dir;
  auto file = dir.path() / "tovra.db";
  auto db = Db::open(file);
  ASSERT_TRUE(db.ok()) << db.message();
  Raw raw(file);
  // The filter leaves out the tables SQLite makes for itself, so the list holds just the store's
  // own.
  auto tables = raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> names;
  for (auto& r : tables) names.push_back(r[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"bug_reports", "channels", "dms", "emojis", "files", "invites", "member_roles",
                                             "messages", "meta", "reactions", "relations", "roles", "users"}));
  auto indexes = raw.rows("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_EQ(indexes.size(), 4u);
  EXPECT_EQ(indexes[0][0], "dms_by_b");
  EXPECT_EQ(indexes[1][0], "files_by_message");
  EXPECT_EQ(indexes[2][0], "messages_by_channel");
  EXPECT_EQ(indexes[3][0], "relations_by_b");
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'schema'"), "1");
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'scrubbed'"), "1");
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(wal_size(file), 0u);
  // The highest cid is the last column, so a new file ends with the same column as an upgraded
  // one.
  EXPECT_EQ(raw.one("SELECT name FROM pragma_table_info('users') ORDER BY cid DESC LIMIT 1"), "avatar");
}

TEST(OpenTest, ReopeningDoesNotScrubAgainAndKeepsRows) {
  TempDir dir;
  auto file = dir.path() / "tovra.db";
  auto first = Db::open(file);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->create_channel("general", 0).ok());
  {
    Raw raw(file);
    // An altered schema value lets the last check show that reopening keeps an existing marker
    // instead of writing it again.
    raw.exec("UPDATE meta SET value = 'old' WHERE key = 'schema'");
    raw.exec("UPDATE meta SET value = 'yes' WHERE key = 'scrubbed'");  // any text counts as done
  }
  // This write puts something into the log after the raw changes.
  ASSERT_TRUE(first->create_channel("more", 0).ok());
  const auto log_before = wal_size(file);
  // Without this guard the size comparison below could pass on an empty log and prove nothing.
  ASSERT_GT(log_before, 0u);
  auto second = Db::open(file);  // the first stays open, so the log stays
  ASSERT_TRUE(second.ok()) << second.message();
  EXPECT_EQ(wal_size(file), log_before);  // no VACUUM, no truncation
  EXPECT_EQ(second->list_channels().size(), 2u);
  Raw raw(file);
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'schema'"), "old");
}

TEST(OpenTest, LostScrubMarkerScrubsAgain) {
  TempDir dir;
  auto file = dir.path() / "tovra.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db.ok());
    Raw raw(file);
    // The handle and the raw connection both close at the end of this block, so the next open
    // starts from the file alone.
    raw.exec("DELETE FROM meta WHERE key = 'scrubbed'");
  }
  auto db = Db::open(file);
  ASSERT_TRUE(db.ok());
  Raw raw(file);
  // The marker is back, which shows that its absence alone makes opening go through the scrub step
  // again.
  EXPECT_EQ(raw.one("SELECT value FROM meta WHERE key = 'scrubbed'"), "1");
}

TEST(OpenTest, OlderUsersTableGainsAvatarAsLastColumn) {
  TempDir dir;
  auto file = dir.path() / "tovra.db";
  {
    Raw raw(file);
    // This users table lacks the avatar column, so opening has to add it while keeping the
    // existing row.
    raw.exec(
        "CREATE TABLE users (id TEXT PRIMARY KEY, name TEXT NOT NULL, role INTEGER NOT NULL DEFAULT 0, "
        "banned INTEGER NOT NULL DEFAULT 0, joined_at INTEGER NOT NULL, last_seen INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO users(id, name, joined_at) VALUES ('u1', 'Ann', 5);");
  }
  for (int i = 0; i < 2; ++i) {  // the second opening changes nothing
    auto db = Db::open(file);
    ASSERT_TRUE(db.ok()) << db.message();
    auto u = db->get_user("u1");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->name, "Ann");
    EXPECT_EQ(u->avatar, std::nullopt);
  }
  Raw raw(file);
  auto cols = raw.rows("SELECT name FROM pragma_table_info('users') ORDER BY cid");
  // Six original columns plus the added one make seven.
  ASSERT_EQ(cols.size(), 7u);
  EXPECT_EQ(cols.back()[0], "avatar");
}

TEST(OpenTest, MissingFolderFailsWithPathAndCause) {
  TempDir dir;
  // SQLite creates a missing database file but not a missing folder, so the open itself fails.
  auto file = dir.path() / "missing" / "tovra.db";
  auto db = Db::open(file);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.message(), "opening database " + file.string() + ": unable to open database file");
}

TEST(OpenTest, NotADatabaseFailsWithSqliteMessage) {
  TempDir dir;
  auto file = dir.path() / "tovra.db";
  // The file must have content: SQLite takes an empty file as a new database, while these bytes
  // fail its header check.
  std::ofstream(file) << std::string(4096, 'x');
  auto db = Db::open(file);
  ASSERT_FALSE(db.ok());
  // No path prefix here, unlike the missing folder: SQLite reads the header lazily, so this error
  // comes from a later statement and not from the open call.
  EXPECT_EQ(db.message(), "file is not a database");
}

TEST(OpenTest, FolderNamedLikeUriIsAPlainPath) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "file:data?mode=ro");
  auto cwd = std::filesystem::current_path();
  // The path has to be relative, because an absolute one would not begin with "file:" and so could
  // not be mistaken for a URI.
  std::filesystem::current_path(dir.path());
  auto db = Db::open("file:data?mode=ro/tovra.db");
  // The old folder is restored before any ASSERT can return, or later tests would run inside a
  // temporary folder that is about to go.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(db.ok()) << db.message();
  ASSERT_TRUE(db->create_channel("general", 0).ok());  // writable: the "?mode=ro" was no query
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:data?mode=ro" / "tovra.db"));
}

TEST_F(StoreTest, LogTruncationLeavesEmptyLog) {
  auto ch = db().create_channel("general", 0);
  ASSERT_TRUE(ch.ok());
  ASSERT_TRUE(db().insert_message(ch->id, "alice", "hi", std::nullopt, {}).ok());
  ASSERT_GT(wal_size(file()), 0u);
  // The first message in a new database has id 1. Deleting it must also empty the log, which the
  // line before showed to be filled.
  ASSERT_TRUE(db().delete_message(1).ok());
  EXPECT_EQ(wal_size(file()), 0u);
}

TEST_F(StoreTest, BrokenConstantStatementEndsOnlyTheCaller) {
  raw().exec("DROP TABLE users");
  EXPECT_EQ(db().get_user("x"), std::nullopt);  // makes the store's connection see the change
  // A plain try block is used because the text of the exception is checked too. FAIL covers the
  // case where nothing is thrown.
  try {
    db().load_members();
    FAIL() << "load_members returned";
  } catch (const InvariantBroken& e) {
    EXPECT_EQ(std::string(e.what()), "valid SQL: no such table: users");
  }
  // The lock was released while unwinding: the store goes on serving.
  EXPECT_TRUE(db().create_channel("general", 0).ok());
  EXPECT_EQ(db().list_channels().size(), 1u);
}

}  // namespace
}  // namespace tovra::db::testing

namespace tovra::db::testing {
namespace {

// Six reads throw when their table is missing, so that a broken statement cannot pass for an empty
// list. Others, such as get_channel and get_message, answer with nothing instead, and callers of
// those cannot tell the two cases apart.
TEST_F(StoreTest, EveryConstantListReadThrowsWhenItsStatementBreaks) {
  raw().exec("DROP TABLE users; DROP TABLE channels; DROP TABLE messages; DROP TABLE roles; DROP TABLE dms");
  EXPECT_EQ(db().get_channel(1), std::nullopt);  // makes the store's connection see the change
  EXPECT_THROW(db().load_members(), InvariantBroken);
  EXPECT_THROW(db().list_channels(), InvariantBroken);
  EXPECT_THROW(db().fetch_history(1, std::nullopt, 10), InvariantBroken);
  EXPECT_THROW(db().list_roles(), InvariantBroken);
  EXPECT_THROW(db().find_role(1), InvariantBroken);
  EXPECT_THROW(db().list_dms("ann"), InvariantBroken);
  // Other readers keep their quiet defaults.
  EXPECT_TRUE(db().member_role_ids("ann").empty());
  EXPECT_EQ(db().get_message(1), std::nullopt);
  // A write after six exceptions shows that none of them left the store locked.
  EXPECT_TRUE(db().set_meta("still", "writable").ok());
}

}  // namespace
}  // namespace tovra::db::testing
