/*
 * Defines the tables and indexes of a community database and the small routines that work on a
 * bare connection: adding a later column, reading one meta value and emptying the write-ahead log.
 * The batch has to run before the migration, which alters a table the batch creates. None of the
 * routines takes a lock, so the caller must already have the connection to itself.
 */
#include "server/store/schema.h"

#include <spdlog/spdlog.h>

#include "server/store/sql.h"

namespace tovra::db {

// The on-disk format of a community. No foreign keys and no CHECK
// constraints: the operations keep the relations between tables. `avatar`
// is not here: the migration adds it, so it stands last in every database.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  role INTEGER NOT NULL DEFAULT 0,
  banned INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL,
  last_seen INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS channels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL,
  topic TEXT NOT NULL DEFAULT '',
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel_id INTEGER NOT NULL,
  author TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  edited_at INTEGER,
  reply_to INTEGER
);
CREATE INDEX IF NOT EXISTS messages_by_channel ON messages(channel_id, id);
CREATE TABLE IF NOT EXISTS reactions (
  message_id INTEGER NOT NULL,
  emoji TEXT NOT NULL,
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, emoji, user_id)
);
CREATE TABLE IF NOT EXISTS invites (
  code TEXT PRIMARY KEY,
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  max_uses INTEGER,
  uses INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER,
  grants_role INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  color INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0,
  perms INTEGER NOT NULL DEFAULT 0,
  hoist INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS member_roles (
  user_id TEXT NOT NULL,
  role_id INTEGER NOT NULL,
  PRIMARY KEY (user_id, role_id)
);
CREATE TABLE IF NOT EXISTS files (
  id TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  kind INTEGER NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  message_id INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_by_message ON files(message_id);
CREATE TABLE IF NOT EXISTS dms (
  channel_id INTEGER PRIMARY KEY,
  a TEXT NOT NULL,
  b TEXT NOT NULL,
  UNIQUE (a, b)
);
CREATE INDEX IF NOT EXISTS dms_by_b ON dms(b);
CREATE TABLE IF NOT EXISTS relations (
  a TEXT NOT NULL,
  b TEXT NOT NULL,
  kind INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (a, b, kind)
);
CREATE INDEX IF NOT EXISTS relations_by_b ON relations(b);
CREATE TABLE IF NOT EXISTS emojis (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  animated INTEGER NOT NULL DEFAULT 0,
  by TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS bug_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'new',
  status_at INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  app_version TEXT NOT NULL DEFAULT '',
  os TEXT NOT NULL DEFAULT '',
  log TEXT NOT NULL DEFAULT ''
);
)sql";

// Can run at each start: once the column exists it returns without a change. A newly created
// database passes through here too, since its users table also starts without the column.
Status migrate(sqlite3* c) {
  auto st = sql::Statement::prepare(c, "SELECT 1 FROM pragma_table_info('users') WHERE name = 'avatar'");
  if (!st) return st.error();
  auto has = st->step();
  if (!has) return has.error();
  if (*has) return {};
  // The column allows NULL and has no default, so users already stored read as having no avatar.
  if (auto r = sql::exec(c, "ALTER TABLE users ADD COLUMN avatar TEXT"); !r) return r.error();
  return {};
}

// Returns the stored text unjudged; what a value means is up to the caller. A failed read looks
// the same as a missing row, so none doesn't prove that the flag was never set.
std::optional<std::string> scrubbed_flag(sqlite3* c) {
  auto st = sql::Statement::prepare(c, "SELECT value FROM meta WHERE key = 'scrubbed'");
  if (!st) return std::nullopt;
  auto has = st->step();
  if (!has || !*has) return std::nullopt;
  sql::Row r = st->row();
  std::string v = r.text(0);
  if (!r.ok()) return std::nullopt;
  return v;
}

// Moves the log's pages into the database file and cuts the log to zero length, so text that was
// deleted or overwritten doesn't stay behind in it. Call it after the commit: inside an open write
// transaction the checkpoint fails.
void wal_truncate(sqlite3* c) {
  auto st = sql::Statement::prepare(c, "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!st) {
    spdlog::warn("couldn't flush the database log after a delete: {}", st.message());
    return;
  }
  // The one result row says whether another connection kept the checkpoint
  // from completing; either way the log is left for a later truncation.
  // No waiting for readers (a backup's copy reads for a long time) while
  // the store lock is held.
  sqlite3_busy_timeout(c, 0);
  // A checkpoint held up by another connection arrives as an ordinary row, so it passes without a
  // warning; only real errors are logged.
  if (auto r = st->run(); !r) {
    spdlog::warn("couldn't flush the database log after a delete: {}", r.message());
  }
  // The timeout belongs to the connection, not the statement. Left at 0, later operations would
  // fail at once whenever another connection is writing. The early return above needs no restore
  // because the timeout isn't changed yet there.
  sqlite3_busy_timeout(c, kBusyTimeoutMs);
}

}  // namespace tovra::db
