// Friend requests, friendships and blocks: directed `relations` rows, and
// the one place where stored kinds become the wire's RelationKind.
#include <algorithm>

#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// Kinds of the rows from `from` to `to`; empty on failure.
std::vector<std::int64_t> relation_kinds(sqlite3* c, std::string_view from, std::string_view to) {
  auto st = sql::Statement::prepare(c, "SELECT kind FROM relations WHERE a = ?1 AND b = ?2");
  if (!st || !st->bind(from, to)) return {};
  return sql::collect<std::int64_t>(*st, [](sql::Row& r) { return r.i64(0); });
}

bool has(const std::vector<std::int64_t>& kinds, StoredRelation k) {
  return std::find(kinds.begin(), kinds.end(), static_cast<std::int64_t>(k)) != kinds.end();
}

// The member's state towards the other from both directions' rows. The
// other's friend and block rows are not looked at: being blocked shows as
// no relation.
RelationState state_between(sqlite3* c, std::string_view member, std::string_view other) {
  auto mine = relation_kinds(c, member, other);
  if (has(mine, StoredRelation::Blocked)) return RelationKind::Blocked;
  if (has(mine, StoredRelation::Friends)) return RelationKind::Friend;
  if (has(mine, StoredRelation::Asked)) return RelationKind::Outgoing;
  if (has(relation_kinds(c, other, member), StoredRelation::Asked)) return RelationKind::Incoming;
  return std::nullopt;
}

}  // namespace

Status Db::add_relation(std::string_view from, std::string_view to, StoredRelation kind) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(), "INSERT OR IGNORE INTO relations (a, b, kind, created_at) VALUES (?1, ?2, ?3, ?4)", from, to,
                         static_cast<std::int64_t>(kind), now);
      !r) {
    return r.error();
  }
  return {};
}

Status Db::delete_relation(std::string_view x, std::string_view y, const std::vector<StoredRelation>& kinds) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  for (StoredRelation k : kinds) {
    if (auto r = sql::exec(c, "DELETE FROM relations WHERE ((a = ?1 AND b = ?2) OR (a = ?2 AND b = ?1)) AND kind = ?3", x, y,
                           static_cast<std::int64_t>(k));
        !r) {
      return r.error();
    }
  }
  return tx->commit();
}

Status Db::unblock(std::string_view blocker, std::string_view blocked) {
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(), "DELETE FROM relations WHERE a = ?1 AND b = ?2 AND kind = 2", blocker, blocked); !r) {
    return r.error();
  }
  return {};
}

RelationState Db::relation_between(std::string_view member, std::string_view other) {
  Hold h(*in_);
  return state_between(h.conn(), member, other);
}

bool Db::blocked_either_way(std::string_view x, std::string_view y) {
  Hold h(*in_);
  return has(relation_kinds(h.conn(), x, y), StoredRelation::Blocked) ||
         has(relation_kinds(h.conn(), y, x), StoredRelation::Blocked);
}

std::uint64_t Db::count_outgoing_friend_requests(std::string_view member) {
  Hold h(*in_);
  auto n = sql::single_i64(h.conn(), "SELECT COUNT(*) FROM relations WHERE a = ?1 AND kind = 0", member);
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

std::vector<Relation> Db::related_user_ids(std::string_view member) {
  std::vector<std::string> ids;
  {
    Hold h(*in_);
    auto st = sql::Statement::prepare(h.conn(), "SELECT b FROM relations WHERE a = ?1 UNION SELECT a FROM relations WHERE b = ?1 AND kind = 0");
    if (!st || !st->bind(member)) return {};
    ids = sql::collect<std::string>(*st, [](sql::Row& r) { return r.text(0); });
  }
  // Each state under its own hold: a change in between shows as it is then.
  std::vector<Relation> out;
  for (std::string& id : ids) {
    if (RelationState s = relation_between(member, id)) out.push_back(Relation{std::move(id), *s});
  }
  return out;
}

}  // namespace tovra::db
