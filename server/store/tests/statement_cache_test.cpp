// Statements kept prepared between calls: what the store reads through them
// stays current (other connections' writes, schema changes), a kept
// statement holds no read of the file (the log still truncates), and the
// cache itself keeps one statement per text, within its capacity.
#include "server/store/sql.h"
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

std::uint64_t wal_bytes(const std::filesystem::path& db) {
  std::error_code ec;
  auto n = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? 0 : n;
}

TEST_F(StoreTest, KeptStatementsSeeOtherWritersAndSchemaChanges) {
  const std::int64_t general = db().create_channel("general", 0)->id;
  ASSERT_TRUE(db().get_channel(general).has_value());
  EXPECT_FALSE(db().dm_members(general).has_value());

  // Rows another connection writes between two calls are read by the second.
  raw().exec("UPDATE channels SET name = 'renamed' WHERE id = " + std::to_string(general));
  raw().exec("INSERT INTO dms(channel_id, a, b) VALUES (4242, 'alice', 'bob')");
  auto ch = db().get_channel(general);
  ASSERT_TRUE(ch.has_value());
  EXPECT_EQ(ch->name, "renamed");
  auto pair = db().dm_members(4242);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->a, "alice");
  EXPECT_EQ(pair->b, "bob");

  // A schema change under kept statements: they are prepared again, not
  // run against the old layout.
  raw().exec("ALTER TABLE channels ADD COLUMN extra INTEGER");
  raw().exec("CREATE INDEX dms_by_a ON dms(a)");
  ch = db().get_channel(general);
  ASSERT_TRUE(ch.has_value());
  EXPECT_EQ(ch->name, "renamed");
  EXPECT_TRUE(db().dm_members(4242).has_value());
  auto m = db().insert_message(general, "alice", "after the change", std::nullopt, {});
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(raw().one("SELECT content FROM messages WHERE id = " + std::to_string(m->id)), "after the change");
}

TEST_F(StoreTest, KeptStatementsHoldNoReadAndFailedWritesLeaveNothing) {
  const std::int64_t general = db().create_channel("general", 0)->id;
  for (int i = 0; i < 20; ++i) {
    auto m = db().insert_message(general, "alice", "m" + std::to_string(i), std::nullopt, {});
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->content, "m" + std::to_string(i));
    ASSERT_TRUE(db().get_channel(general).has_value());
    EXPECT_FALSE(db().dm_members(general).has_value());
  }
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM messages"), "20");
  // No kept statement is left inside a read: a checkpoint from another
  // connection writes the whole log back and empties it.
  ASSERT_GT(wal_bytes(file()), 0u);
  auto r = raw().rows("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0], "0");  // not busy
  EXPECT_EQ(wal_bytes(file()), 0u);

  // A write that fails inside its transaction (the other connection holds
  // the write lock past the busy timeout would be slow; a missing table is
  // immediate) rolls back, and the kept BEGIN and COMMIT serve the next one.
  raw().exec("ALTER TABLE messages RENAME TO messages_away");
  EXPECT_FALSE(db().insert_message(general, "alice", "lost", std::nullopt, {}).ok());
  raw().exec("ALTER TABLE messages_away RENAME TO messages");
  auto m = db().insert_message(general, "alice", "kept", std::nullopt, {});
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM messages WHERE content = 'lost'"), "0");
  EXPECT_EQ(raw().one("SELECT content FROM messages ORDER BY id DESC LIMIT 1"), "kept");
}

class StatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &c_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(c_, "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  void TearDown() override {
    cache_.clear();
    EXPECT_EQ(sqlite3_close(c_), SQLITE_OK);  // fails while any statement is left unfinalized
  }
  // Counts the rows of `text` through the cache.
  std::int64_t count(std::string_view text) {
    auto st = sql::Statement::prepare(c_, cache_, text);
    EXPECT_TRUE(st.ok());
    std::int64_t n = 0;
    sql::for_each_row(*st, [&](sql::Row&) { ++n; });
    return n;
  }
  sqlite3* c_ = nullptr;
  sql::StatementCache cache_;
};

TEST_F(StatementCacheTest, OneKeptPerTextTwoHoldersAtOnceAndACap) {
  const std::string_view all = "SELECT v FROM t";
  EXPECT_EQ(count(all), 3);
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(count(all), 3);  // the kept one, reset: all rows again
  EXPECT_EQ(cache_.size(), 1u);

  {
    // Two holders of one text at once, the first stopped mid-way: each has
    // its own statement; one is kept afterwards, the other finalized.
    auto a = sql::Statement::prepare(c_, cache_, all);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(a->step().ok());
    EXPECT_EQ(cache_.size(), 0u);
    auto b = sql::Statement::prepare(c_, cache_, all);
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a->raw(), b->raw());
    std::int64_t n = 0;
    sql::for_each_row(*b, [&](sql::Row&) { ++n; });
    EXPECT_EQ(n, 3);
  }
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(count(all), 3);

  // Bindings don't carry over to the next use.
  {
    auto st = sql::Statement::prepare(c_, cache_, "SELECT v FROM t WHERE v = ?1");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->bind(std::int64_t{2}).ok());
    auto row = st->step();
    ASSERT_TRUE(row.ok() && *row);
  }
  {
    auto st = sql::Statement::prepare(c_, cache_, "SELECT v FROM t WHERE v = ?1");
    ASSERT_TRUE(st.ok());
    auto row = st->step();  // ?1 unbound is NULL: no row
    ASSERT_TRUE(row.ok());
    EXPECT_FALSE(*row);
  }

  // Past the cap, further texts are finalized instead of kept.
  for (std::size_t i = 0; i < sql::StatementCache::kCapacity + 8; ++i)
    EXPECT_EQ(count("SELECT v FROM t WHERE v > " + std::to_string(i % 3) + " AND " + std::to_string(i) + " = " +
                    std::to_string(i)),
              3 - static_cast<std::int64_t>(i % 3));
  EXPECT_EQ(cache_.size(), sql::StatementCache::kCapacity);

  // A text that fails to prepare is an error and keeps nothing.
  auto bad = sql::Statement::prepare(c_, cache_, "SELECT nope FROM t");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(cache_.size(), sql::StatementCache::kCapacity);
}

}  // namespace
}  // namespace tovra::db::testing
