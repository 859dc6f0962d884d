// Members and bans: the `users` and `member_roles` rows.
#include <algorithm>
#include <map>

#include "server/store/db_inner.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// Unknown stored values read as plain member, so a damaged row cannot raise anyone's role.
MemberRole role_from_stored(std::int64_t v) {
  if (v == 2) return MemberRole::Owner;
  if (v == 1) return MemberRole::Admin;
  return MemberRole::Member;
}

// The enum's numeric values are the stored format. They must agree with role_from_stored and with
// the queries that spell an owner as role = 2.
std::int64_t role_to_stored(MemberRole r) { return static_cast<std::int64_t>(r); }

// After a rename: a kept members list that was current gets the one new
// name (cheaper than reading every member again), in place when no reader
// holds the list (only the store lock hands it out), else in a copy;
// otherwise it goes stale. The store lock is held.
void patch_cached_name(Db::Inner& in, sqlite3* c, std::string_view user_id, std::string_view name) {
  const bool current = in.members_cache && in.members_cache_version == in.members_version &&
                       sql::single_i64(c, "PRAGMA data_version") == in.members_cache_data_version;
  // From here on each early return leaves the list's version behind the counter, which makes the
  // next members() call read again. If both stood at 7, the counter is now 8, and only a patched
  // list is marked 8 at the end.
  ++in.members_version;
  if (!current) return;
  const auto& kept = *in.members_cache;
  auto at = std::find_if(kept.begin(), kept.end(), [&](const Member& m) { return m.user_id == user_id; });
  if (at == kept.end()) return;  // a row the list skipped (banned, unreadable): read it all again
  // An index stays valid when the list is copied below; the iterator would still point into the
  // old list.
  const auto index = static_cast<std::size_t>(at - kept.begin());
  // Readers that already hold the list keep it unchanged, old name included, and never see it
  // altered under them.
  if (in.members_cache.use_count() > 1) in.members_cache = std::make_shared<std::vector<Member>>(kept);
  (*in.members_cache)[index].name = std::string(name);
  in.members_cache_version = in.members_version;
}

}  // namespace

// Banned users are returned too, with their flag set, unlike in members(). A missing row and a
// failed read both give an empty result.
std::optional<StoredUser> Db::get_user(std::string_view user_id) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT name, role, banned, joined_at, avatar FROM users WHERE id = ?1");
  if (!st || !st->bind(user_id)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  StoredUser u;
  u.name = r.text(0);
  u.role = role_from_stored(r.i64(1));
  u.banned = r.boolean(2);
  u.joined_at = r.i64(3);
  u.avatar = r.opt_text(4);
  if (!r.ok()) return std::nullopt;
  return u;
}

// True when the row was inserted or updated, false when the user is banned. An existing member
// gets a new joined_at, while last_seen is set only on insert.
Result<bool> Db::upsert_member(std::string_view user_id, std::string_view name, MemberRole role) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  ++in_->members_version;
  // The WHERE of the update keeps a banned row exactly as it is, also when
  // the ban landed between the login's read and this write.
  auto changed = sql::exec(h.conn(),
                           "INSERT INTO users(id, name, role, banned, joined_at, last_seen) "
                           "VALUES (?1, ?2, ?3, 0, ?4, ?4) "
                           "ON CONFLICT(id) DO UPDATE SET name = excluded.name, role = excluded.role, "
                           "joined_at = excluded.joined_at WHERE users.banned = 0",
                           user_id, name, role_to_stored(role), now);
  if (!changed) return changed.error();
  return *changed > 0;
}

// Tries the rename first; when the name is the same, a second update records only last_seen. An
// unknown id changes nothing in either statement and still returns success.
Status Db::rename_user(std::string_view user_id, std::string_view name) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  // Most logins keep their name: only a new one makes the members read
  // again.
  auto renamed = sql::exec(h.conn(), "UPDATE users SET name = ?2, last_seen = ?3 WHERE id = ?1 AND name IS NOT ?2",
                           user_id, name, now);
  if (!renamed) {
    ++in_->members_version;
    return renamed.error();
  }
  if (*renamed > 0) {
    patch_cached_name(*in_, h.conn(), user_id, name);
    return {};
  }
  // The members list does not carry last_seen, so the kept list stays valid and the counter is
  // left alone.
  if (auto r = sql::exec(h.conn(), "UPDATE users SET last_seen = ?2 WHERE id = ?1", user_id, now); !r) {
    return r.error();
  }
  return {};
}

// Returns the file id that was replaced, so the caller can tell which picture may have fallen out
// of use. Reading and writing in one transaction makes sure it is the value this update overwrote.
// An empty file_id clears the avatar, and an unknown user gives an empty previous value.
Result<std::optional<std::string>> Db::set_avatar(std::string_view user_id,
                                                  std::optional<std::string_view> file_id) {
  Hold h(*in_);
  ++in_->members_version;
  auto tx = sql::Transaction::begin(h.conn());
  if (!tx) return tx.error();
  std::optional<std::string> previous;
  {
    auto st = sql::Statement::prepare(h.conn(), "SELECT avatar FROM users WHERE id = ?1");
    if (!st) return st.error();
    if (auto b = st->bind(user_id); !b) return b.error();
    auto more = st->step();
    if (!more) return more.error();
    if (*more) {
      sql::Row r = st->row();
      previous = r.opt_text(0);
      if (!r.ok()) previous.reset();  // a value that is no file id names no picture
    }
  }
  if (auto r = sql::exec(h.conn(), "UPDATE users SET avatar = ?2 WHERE id = ?1", user_id, file_id); !r) {
    return r.error();
  }
  if (auto c = tx->commit(); !c) return c.error();
  return previous;
}

// Success means the statement ran, not that a row matched: an unknown id is no error.
Status Db::set_user_role(std::string_view user_id, MemberRole role) {
  Hold h(*in_);
  ++in_->members_version;
  if (auto r = sql::exec(h.conn(), "UPDATE users SET role = ?2 WHERE id = ?1", user_id, role_to_stored(role)); !r) {
    return r.error();
  }
  return {};
}

// Kicks or bans a member. A ban keeps the row as its own record, which upsert_member then refuses
// to overwrite; a kick deletes it. Either way the user's roles and the invites they created go in
// the same transaction.
Status Db::remove_member(std::string_view user_id, bool ban) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  ++in_->members_version;
  sqlite3* c = h.conn();
  {
    auto tx = sql::Transaction::begin(c);
    if (!tx) return tx.error();
    if (ban) {
      // For a known id this sets the ban and the insert after it is ignored; for an unknown id
      // this touches no row and the insert creates one, already banned.
      if (auto r = sql::exec(c, "UPDATE users SET banned = 1, role = 0 WHERE id = ?1", user_id); !r) return r.error();
      // An id the community has never seen is banned all the same.
      if (auto r = sql::exec(c, "INSERT OR IGNORE INTO users(id, name, role, banned, joined_at) VALUES (?1, '', 0, 1, ?2)",
                             user_id, now);
          !r) {
        return r.error();
      }
    } else {
      // A kick never lifts a ban: a banned row stays as it is.
      if (auto r = sql::exec(c, "DELETE FROM users WHERE id = ?1 AND banned = 0", user_id); !r) return r.error();
    }
    if (auto r = sql::exec(c, "DELETE FROM member_roles WHERE user_id = ?1", user_id); !r) return r.error();
    if (auto r = sql::exec(c, "DELETE FROM invites WHERE created_by = ?1", user_id); !r) return r.error();
    if (auto s = tx->commit(); !s) return s;
  }
  wal_truncate(h);
  return {};
}

// Role ids come in ascending order; the list is empty for no roles and for a failed query alike.
std::vector<std::int64_t> Db::member_role_ids(std::string_view user_id) {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT role_id FROM member_roles WHERE user_id = ?1 ORDER BY role_id");
  if (!st || !st->bind(user_id)) return {};
  return sql::collect<std::int64_t>(*st, [](sql::Row& r) { return r.i64(0); });
}

// Replaces the whole set, so an empty list takes every role away. Deletion and inserts commit
// together: another connection sees the old set or the new one, never a part.
Status Db::set_member_roles(std::string_view user_id, const std::vector<std::int64_t>& role_ids) {
  Hold h(*in_);
  ++in_->members_version;
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  if (auto r = sql::exec(c, "DELETE FROM member_roles WHERE user_id = ?1", user_id); !r) return r.error();
  for (std::int64_t id : role_ids) {
    if (auto r = sql::exec(c, "INSERT OR IGNORE INTO member_roles(user_id, role_id) VALUES (?1, ?2)", user_id, id); !r) {
      return r.error();
    }
  }
  return tx->commit();
}

// Reports a failed read as an error instead of false, so that it cannot be mistaken for a
// community without an owner.
Result<bool> Db::has_owner() {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT COUNT(*) FROM users WHERE role = 2 AND banned = 0");
  if (!st) return st.error();
  auto more = st->step();
  if (!more) return more.error();
  if (!*more) return make_error("counting owners gave no row");
  sql::Row r = st->row();
  std::int64_t n = r.i64(0);
  if (!r.ok()) return make_error("counting owners gave no number");
  return n > 0;
}

// Gives the caller a copy of its own to change; members() hands out the shared list without
// copying.
std::vector<Member> Db::load_members() { return *members(); }

// Returns the kept list while both versions still match, and otherwise reads users and roles
// again. Banned users are left out. The result is a snapshot: later writes do not show in a list
// already handed out.
std::shared_ptr<const std::vector<Member>> Db::members() {
  Hold h(*in_);
  sqlite3* c = h.conn();
  // Read before the rows, not after. If another connection commits while they are being read, the
  // list carries the older version and the next call reads again; a version read afterwards could
  // mark old rows as current.
  const std::optional<std::int64_t> data_version = sql::single_i64(c, "PRAGMA data_version");
  if (in_->members_cache && data_version && in_->members_cache_version == in_->members_version &&
      in_->members_cache_data_version == *data_version) {
    return in_->members_cache;
  }
  auto st = sql::Statement::prepare(c, "SELECT id, name, role, joined_at, avatar FROM users WHERE banned = 0 ORDER BY joined_at");
  if (!st) broken_invariant(st.error());
  std::vector<Member> members = sql::collect<Member>(*st, [](sql::Row& r) {
    Member m;
    m.user_id = r.text(0);
    m.name = r.text(1);
    m.role = role_from_stored(r.i64(2));
    m.joined_at = r.i64(3);
    m.avatar = r.opt_text(4);
    return m;
  });

  // One read of every holding, joined in memory: never a query per member.
  std::map<std::string, std::vector<std::int64_t>, std::less<>> held;
  // Sorting by role_id here gives each member's roles in ascending order, since they are appended
  // as they come.
  if (auto rs = sql::Statement::prepare(c, "SELECT user_id, role_id FROM member_roles ORDER BY role_id")) {
    sql::for_each_row(*rs, [&](sql::Row& r) {
      std::string user = r.text(0);
      std::int64_t role = r.i64(1);
      if (r.ok()) held[std::move(user)].push_back(role);
    });
  }
  for (Member& m : members) {
    if (auto it = held.find(m.user_id); it != held.end()) m.roles = std::move(it->second);
  }
  auto list = std::make_shared<std::vector<Member>>(std::move(members));
  if (data_version) {
    in_->members_cache = list;
    // The counter cannot have moved since the check at the top, because its writers hold the same
    // lock.
    in_->members_cache_version = in_->members_version;
    in_->members_cache_data_version = *data_version;
  } else {
    // Without a data version there is no way to tell later whether the list is still current, so
    // none is kept.
    in_->members_cache.reset();
  }
  return list;
}

}  // namespace tovra::db
