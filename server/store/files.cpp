// Stored files: upload records, storage accounting and the clean-up of files
// that nothing uses.
#include "server/store/db_inner.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

// An existing row with the same id is replaced whole: its message link goes back to NULL and its
// age starts again from now. An attachment therefore counts as pending after this call, until a
// message id is set on its row.
Status Db::insert_file(const StoredFile& f) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(),
                         "INSERT OR REPLACE INTO files(id, owner, kind, name, mime, size, width, height, message_id, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9)",
                         f.id, f.owner, static_cast<std::int64_t>(f.kind == FileKind::Avatar ? 1 : 0), f.name, f.mime,
                         f.size, f.width, f.height, now);
      !r) {
    return r.error();
  }
  return {};
}

// A stored kind other than 1 reads as an attachment. A missing row, a failed query and an
// unreadable column all give an empty result.
std::optional<StoredFile> Db::get_file(std::string_view id) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT id, owner, kind, name, mime, size, width, height, message_id FROM files WHERE id = ?1");
  if (!st || !st->bind(id)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  StoredFile f;
  f.id = r.text(0);
  f.owner = r.text(1);
  f.kind = r.i64(2) == 1 ? FileKind::Avatar : FileKind::Attachment;
  f.name = r.text(3);
  f.mime = r.text(4);
  f.size = r.i64(5);
  f.width = r.u32(6);
  f.height = r.u32(7);
  f.message_id = r.opt_i64(8);
  if (!r.ok()) return std::nullopt;
  return f;
}

// SUM over no rows is NULL, which COALESCE turns into 0. A failed query gives 0 as well, so 0 does
// not prove that nothing is stored.
std::int64_t Db::total_file_bytes() {
  Hold h(*in_);
  return sql::single_i64(h.conn(), "SELECT COALESCE(SUM(size), 0) FROM files").value_or(0);
}

// Counts attachments and pictures alike, whether or not anything uses them.
std::int64_t Db::user_file_bytes(std::string_view owner) {
  Hold h(*in_);
  return sql::single_i64(h.conn(), "SELECT COALESCE(SUM(size), 0) FROM files WHERE owner = ?1", owner).value_or(0);
}

// Counts the owner's attachments that no message has taken up yet; pictures (kind 1) are left out
// because they never wait for a message.
std::int64_t Db::count_pending_uploads(std::string_view owner) {
  Hold h(*in_);
  return sql::single_i64(h.conn(), "SELECT COUNT(*) FROM files WHERE owner = ?1 AND kind = 0 AND message_id IS NULL", owner)
      .value_or(0);
}

bool Db::drop_picture_if_unused(std::string_view id) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  // The use test and the deletion run under one hold: nothing can start
  // using the picture in between.
  auto uses = sql::single_i64(c,
                              "SELECT (SELECT COUNT(*) FROM users WHERE avatar = ?1) + "
                              "(SELECT COUNT(*) FROM meta WHERE key = 'icon' AND value = ?1) + "
                              "(SELECT COUNT(*) FROM emojis WHERE id = ?1)",
                              id);
  // A failed count is treated as "in use", so the picture stays when its use is unknown.
  if (!uses || *uses > 0) return false;
  // The kind test keeps an attachment's row in place even if its id is passed here, since the
  // count above does not look at message links.
  auto gone = sql::exec(c, "DELETE FROM files WHERE id = ?1 AND kind = 1", id);
  wal_truncate(h);
  return gone && *gone > 0;
}

std::vector<std::string> Db::collect_unused_files(std::int64_t max_age_ms) {
  // With now at 10000 and a maximum age of 3000 the cutoff is 7000: a file created at 6999 may go,
  // one created at 7000 stays.
  const std::int64_t cutoff = in_->now() - max_age_ms;
  Hold h(*in_);
  sqlite3* c = h.conn();
  std::vector<std::string> ids;
  {
    // Avatars that are NULL must be filtered out of the subselect: one NULL in a NOT IN list keeps
    // the test from ever being true, and no unused picture would be found.
    auto st = sql::Statement::prepare(c,
                                      "SELECT id FROM files WHERE created_at < ?1 AND ("
                                      "(kind = 0 AND message_id IS NULL) OR "
                                      "(kind = 1 AND id NOT IN (SELECT avatar FROM users WHERE avatar IS NOT NULL) "
                                      "AND id NOT IN (SELECT value FROM meta WHERE key = 'icon') "
                                      "AND id NOT IN (SELECT id FROM emojis)))");
    if (!st || !st->bind(cutoff)) return {};
    ids = sql::collect<std::string>(*st, [](sql::Row& r) { return r.text(0); });
  }
  if (ids.empty()) return ids;
  std::vector<std::string> deleted;
  {
    // One commit for the batch; should it fail, no row went and no id is
    // handed out for wiping.
    auto tx = sql::Transaction::begin(c);
    if (!tx) return {};
    for (std::string& id : ids) {
      auto gone = sql::exec(c, "DELETE FROM files WHERE id = ?1", id);
      // Only ids whose row really went are reported. A deletion that fails is passed over and the
      // rest of the batch goes on.
      if (gone && *gone > 0) deleted.push_back(std::move(id));
    }
    if (!tx->commit()) return {};
  }
  // Runs after the transaction's block, because SQLite cannot checkpoint the log while this
  // connection has a write transaction open.
  wal_truncate(h);
  return deleted;
}

}  // namespace tovra::db
