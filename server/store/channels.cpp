// Text and voice channels. Direct-message channels (kind 2) share the table
// but are never listed, returned or deleted here.
#include "server/store/db_inner.h"
#include "server/store/message_rows.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// Everything but 1 becomes Text, a direct message's 2 included. The reads below therefore filter
// on kind < 2 in their SQL, or such a channel would pass for a text channel.
ChannelKind kind_from_stored(std::int64_t v) { return v == 1 ? ChannelKind::Voice : ChannelKind::Text; }

}  // namespace

Result<Channel> Db::create_channel(std::string_view name, std::uint8_t kind) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  // Positions count per kind; a failed read places the channel at 0.
  std::int32_t position = 0;
  // With no channel of this kind MAX is null, so the result is -1 + 1 = 0. Positions 0, 1 and 4
  // give 5: gaps left by deleted channels are not filled.
  if (auto p = sql::single_i64(c, "SELECT COALESCE(MAX(position), -1) + 1 FROM channels WHERE kind = ?1",
                               static_cast<std::int64_t>(kind));
      p && *p >= INT32_MIN && *p <= INT32_MAX) {
    position = static_cast<std::int32_t>(*p);
  }
  if (auto r = sql::exec(c, "INSERT INTO channels(kind, name, topic, position, created_at) VALUES (?1, ?2, '', ?3, ?4)",
                         static_cast<std::int64_t>(kind), name, position, now);
      !r) {
    return r.error();
  }
  Channel ch;
  ch.id = sqlite3_last_insert_rowid(c);
  if (auto s = tx->commit(); !s) return s.error();
  ch.kind = kind_from_stored(kind);
  ch.name = std::string(name);
  ch.position = position;
  return ch;
}

std::vector<Channel> Db::list_channels() {
  Hold h(*in_);
  // The subquery picks at most one message, the one with the highest id, so each channel gives one
  // row. The left join keeps a channel without messages; its last_message and last_from then come
  // from nulls.
  auto st = sql::Statement::prepare(
      h.conn(),
      "SELECT c.id, c.kind, c.name, c.topic, c.position, m.id, m.author FROM channels c "
      "LEFT JOIN messages m ON m.id = (SELECT MAX(id) FROM messages WHERE channel_id = c.id) "
      "WHERE c.kind < 2 ORDER BY c.kind, c.position, c.id");
  if (!st) broken_invariant(st.error());
  if (!st->bind()) return {};
  return sql::collect<Channel>(*st, [](sql::Row& r) {
    Channel ch;
    ch.id = r.i64(0);
    ch.kind = kind_from_stored(r.i64(1));
    ch.name = r.text(2);
    ch.topic = r.text(3);
    ch.position = r.i32(4);
    ch.last_message = r.opt_i64(5);
    ch.last_from = r.opt_text(6);
    return ch;
  });
}

std::optional<Channel> Db::get_channel(std::int64_t id) {
  Hold h(*in_);
  // On the path of every message sent: kept prepared.
  auto st = sql::Statement::prepare(h.conn(), h.statements(),
                                    "SELECT id, kind, name, topic, position FROM channels WHERE id = ?1 AND kind < 2");
  if (!st || !st->bind(id)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  Channel ch;
  ch.id = r.i64(0);
  ch.kind = kind_from_stored(r.i64(1));
  ch.name = r.text(2);
  ch.topic = r.text(3);
  ch.position = r.i32(4);
  // Asked after the columns are read, since it reports on those reads. A column of the wrong type
  // gives none, as an unknown id does.
  if (!r.ok()) return std::nullopt;
  return ch;
}

Result<std::optional<Channel>> Db::update_channel(std::int64_t id, std::optional<std::string_view> name,
                                                  std::optional<std::string_view> topic) {
  {
    // This block ends the hold before get_channel locks the same non-recursive mutex; calling it
    // inside would deadlock.
    Hold h(*in_);
    sqlite3* c = h.conn();
    {
      auto tx = sql::Transaction::begin(c);
      if (!tx) return tx.error();
      // An absent field keeps its stored value, while an empty string is a value and overwrites
      // it. With neither given, the call only reloads the channel.
      if (name) {
        if (auto r = sql::exec(c, "UPDATE channels SET name = ?2 WHERE id = ?1", id, *name); !r) return r.error();
      }
      if (topic) {
        if (auto r = sql::exec(c, "UPDATE channels SET topic = ?2 WHERE id = ?1", id, *topic); !r) return r.error();
      }
      if (auto s = tx->commit(); !s) return s.error();
    }
    // Runs after the transaction's block has closed, because SQLite refuses a checkpoint on a
    // connection that is inside a write transaction.
    wal_truncate(h);
  }
  return get_channel(id);  // takes the lock anew
}

Result<DeletedChannel> Db::delete_channel(std::int64_t id) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  DeletedChannel out;
  {
    auto tx = sql::Transaction::begin(c);
    if (!tx) return tx.error();
    // The channel row goes first because its count is the gate: the deletes below do not look at
    // the kind, and would otherwise remove a direct message's contents.
    auto gone = sql::exec(c, "DELETE FROM channels WHERE id = ?1 AND kind < 2", id);
    if (!gone) return gone.error();
    if (*gone == 0) return out;  // unknown or a direct message: nothing to do
    // Reactions are found through their messages, so they must go while the message rows still
    // exist.
    if (auto r = sql::exec(c, "DELETE FROM reactions WHERE message_id IN (SELECT id FROM messages WHERE channel_id = ?1)", id);
        !r) {
      return r.error();
    }
    // Files are read and deleted before the messages that select them.
    auto ids = file_ids_where(c, FilesOf::ChannelMessages, id);
    if (!ids) return ids.error();
    out.file_ids = std::move(*ids);
    if (auto r = sql::exec(c, "DELETE FROM files WHERE message_id IN (SELECT id FROM messages WHERE channel_id = ?1)", id);
        !r) {
      return r.error();
    }
    if (auto r = sql::exec(c, "DELETE FROM messages WHERE channel_id = ?1", id); !r) return r.error();
    if (auto s = tx->commit(); !s) return s.error();
  }
  // Set only once the commit has succeeded, so true means the rows are really gone.
  out.deleted = true;
  wal_truncate(h);
  return out;
}

}  // namespace tovra::db
