// Custom roles: named, coloured sets of permission bits with a rank order.
#include <limits>

#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

// Gives the new role the position one below the current minimum. In an empty table COALESCE yields
// 1, so the first role gets 0, the next -1, then -2. An early return leaves the transaction to
// roll back.
Result<RoleDef> Db::create_role(std::string_view name, std::uint32_t color, std::uint64_t perms, bool hoist) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  // One transaction, so a second process cannot take the same position.
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  std::int64_t lowest = 0;
  {
    auto st = sql::Statement::prepare(c, "SELECT COALESCE(MIN(position), 1) FROM roles");
    if (!st) return st.error();
    auto more = st->step();
    if (!more) return more.error();
    if (!*more) return make_error("reading the lowest role position gave no row");
    sql::Row r = st->row();
    lowest = r.i64(0);
    if (!r.ok()) return make_error("the lowest role position is not a number");
  }
  // New roles rank below all others; refuse rather than wrap around.
  if (lowest - 1 < std::numeric_limits<std::int32_t>::min() || lowest - 1 > std::numeric_limits<std::int32_t>::max()) {
    return make_error("no role position is left below the lowest role");
  }
  RoleDef role;
  role.position = static_cast<std::int32_t>(lowest - 1);
  // The cast keeps all 64 permission bits: with the top bit set the stored number is negative, and
  // list_roles casts it back to the same bits.
  if (auto r = sql::exec(c, "INSERT INTO roles(name, color, position, perms, hoist) VALUES (?1, ?2, ?3, ?4, ?5)", name,
                         color, role.position, static_cast<std::int64_t>(perms), hoist ? 1 : 0);
      !r) {
    return r.error();
  }
  role.id = sqlite3_last_insert_rowid(c);
  if (auto s = tx->commit(); !s) return s.error();
  role.name = std::string(name);
  role.color = color;
  role.perms = perms;
  role.hoist = hoist;
  return role;
}

// Highest position first; roles sharing a position follow in id order, so the result is stable. A
// failed prepare of this fixed text counts as a broken invariant, a failed bind gives an empty
// list.
std::vector<RoleDef> Db::list_roles() {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT id, name, color, position, perms, hoist FROM roles ORDER BY position DESC, id");
  if (!st) broken_invariant(st.error());
  if (!st->bind()) return {};
  return sql::collect<RoleDef>(*st, [](sql::Row& r) {
    RoleDef role;
    role.id = r.i64(0);
    role.name = r.text(1);
    role.color = static_cast<std::uint32_t>(r.i64(2));  // the low 32 bits
    role.position = r.i32(3);
    role.perms = static_cast<std::uint64_t>(r.i64(4));  // the stored 64 bits
    role.hoist = r.boolean(5);
    return role;
  });
}

// Searches the full list, so a role found here went through the same conversions as in list_roles.
// The list is a temporary that lives until the loop ends, which lets the match be moved out. The
// lock is taken and released inside list_roles.
std::optional<RoleDef> Db::find_role(std::int64_t id) {
  for (RoleDef& role : list_roles()) {
    if (role.id == id) return std::move(role);
  }
  return std::nullopt;
}

// Overwrites every column except id, so the caller must pass a complete role, not just the changed
// fields. An unknown id updates no row and still returns success.
Status Db::update_role(const RoleDef& role) {
  Hold h(*in_);
  if (auto r = sql::exec(h.conn(), "UPDATE roles SET name = ?2, color = ?3, position = ?4, perms = ?5, hoist = ?6 WHERE id = ?1",
                         role.id, role.name, role.color, role.position, static_cast<std::int64_t>(role.perms),
                         role.hoist ? 1 : 0);
      !r) {
    return r.error();
  }
  return {};
}

// Returns the ids of the members who held the role. They are read before the member_roles rows go,
// in the same transaction, so the list matches what is deleted.
Result<std::vector<std::string>> Db::delete_role(std::int64_t id) {
  Hold h(*in_);
  // Advanced under the lock before any statement runs, so it moves even when the deletion fails
  // and is rolled back.
  ++in_->members_version;
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  // Every holder must be named: the caller refreshes each one's record.
  std::vector<std::string> holders;
  {
    auto st = sql::Statement::prepare(c, "SELECT user_id FROM member_roles WHERE role_id = ?1");
    if (!st) return st.error();
    if (auto b = st->bind(id); !b) return b.error();
    for (;;) {
      // Stepping by hand turns a read that fails midway into an error, which abandons the deletion
      // instead of returning a short list.
      auto more = st->step();
      if (!more) return more.error();
      if (!*more) break;
      sql::Row r = st->row();
      std::string user = r.text(0);
      if (r.ok()) holders.push_back(std::move(user));
    }
  }
  // The links go along with the role because the schema has no foreign keys to remove them.
  if (auto r = sql::exec(c, "DELETE FROM member_roles WHERE role_id = ?1", id); !r) return r.error();
  if (auto r = sql::exec(c, "DELETE FROM roles WHERE id = ?1", id); !r) return r.error();
  if (auto s = tx->commit(); !s) return s.error();
  return holders;
}

}  // namespace tovra::db
