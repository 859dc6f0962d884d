// Direct messages: a hidden channel (kind 2) and one pair row per
// conversation. Their messages are ordinary messages of that channel.
#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

// Finds the pair's channel or makes it. The flag in the result is false when the pair row was
// already there and true when this call made it. The lookup and both inserts share one transaction
// with the commit last, so no hidden channel is committed without its pair row.
Result<OpenedDm> Db::open_dm(std::string_view x, std::string_view y) {
  // Pair order: byte-wise, so one pair has one row.
  std::string_view a = x < y ? x : y;
  // With x "bob" and y "alice", a is "alice" and b is "bob", and swapping the arguments gives the
  // same two values. A lookup that skipped this ordering could miss a row that exists.
  std::string_view b = x < y ? y : x;
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  {
    auto st = sql::Statement::prepare(c, "SELECT channel_id FROM dms WHERE a = ?1 AND b = ?2");
    if (!st) return st.error();
    if (auto s = st->bind(a, b); !s) return s.error();
    auto more = st->step();
    if (!more) return more.error();
    if (*more) {
      sql::Row r = st->row();
      std::int64_t id = r.i64(0);
      if (!r.ok()) return make_error("a direct message's channel id is not a number");
      return OpenedDm{id, false};
    }
  }
  if (auto r = sql::exec(c, "INSERT INTO channels(kind, name, topic, position, created_at) VALUES (?1, '', '', 0, ?2)", 2, now);
      !r) {
    return r.error();
  }
  // Must be read before the next insert, which could replace the connection's last rowid. The held
  // lock keeps another thread's insert on this connection from changing it first.
  const std::int64_t id = sqlite3_last_insert_rowid(c);
  if (auto r = sql::exec(c, "INSERT INTO dms(channel_id, a, b) VALUES (?1, ?2, ?3)", id, a, b); !r) return r.error();
  if (auto s = tx->commit(); !s) return s.error();
  return OpenedDm{id, true};
}

// Gives one entry per conversation of the member, in no set order. For the row a "alice", b "bob",
// asking as "bob" gives "alice" as the other side. The left join keeps a conversation without
// messages, whose last message and its author then stay empty.
std::vector<Dm> Db::list_dms(std::string_view member) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(
      h.conn(),
      "SELECT d.channel_id, CASE WHEN d.a = ?1 THEN d.b ELSE d.a END, m.id, m.author FROM dms d "
      "LEFT JOIN messages m ON m.id = (SELECT MAX(id) FROM messages WHERE channel_id = d.channel_id) "
      "WHERE d.a = ?1 OR d.b = ?1");
  if (!st) broken_invariant(st.error());
  if (!st->bind(member)) return {};
  return sql::collect<Dm>(*st, [](sql::Row& r) {
    Dm dm;
    dm.id = r.i64(0);
    dm.with = r.text(1);
    dm.last_message = r.opt_i64(2);
    dm.last_from = r.opt_text(3);
    return dm;
  });
}

// An empty result means either that the channel has no pair row or that the read failed; the
// caller cannot tell these apart.
std::optional<DmPair> Db::dm_members(std::int64_t channel_id) {
  Hold h(*in_);
  // On the path of every message sent (access, blocks, fan-out): kept prepared.
  auto st = sql::Statement::prepare(h.conn(), h.statements(), "SELECT a, b FROM dms WHERE channel_id = ?1");
  if (!st || !st->bind(channel_id)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  DmPair p{r.text(0), r.text(1)};
  if (!r.ok()) return std::nullopt;
  return p;
}

// Answers in one query whether the id is an ordinary channel (kind below 2) or a direct message.
// The one-row subselect yields a row even for an unknown id, which then comes back as neither.
MessageTarget Db::message_target(std::int64_t channel_id) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), h.statements(),
                                    "SELECT EXISTS(SELECT 1 FROM channels WHERE id = ?1 AND kind < 2), d.a, d.b "
                                    "FROM (SELECT ?1 AS id) AS t LEFT JOIN dms AS d ON d.channel_id = t.id");
  MessageTarget out;
  if (!st || !st->bind(channel_id)) return out;
  auto more = st->step();
  if (!more || !*more) return out;
  sql::Row r = st->row();
  const bool channel = r.boolean(0);
  auto a = r.opt_text(1);
  auto b = r.opt_text(2);
  // Nothing is put in the result until every column has been read well, so a bad row gives the
  // same answer as an unknown id.
  if (!r.ok()) return out;
  out.channel = channel;
  if (a && b) out.dm = DmPair{std::move(*a), std::move(*b)};
  return out;
}

}  // namespace tovra::db
