// The first start of a community: its defaults written once, atomically.
#include <fmt/format.h>

#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// The meta value, none when unset; any failure is an error.
Result<std::optional<std::string>> read_meta_locked(sqlite3* c, std::string_view key) {
  // Expects the caller to hold the store lock. Keeps three outcomes apart: a value, no row, and a
  // failure, so that a failed read is never taken for an unset key.
  auto st = sql::Statement::prepare(c, "SELECT value FROM meta WHERE key = ?1");
  if (!st) return st.error();
  if (auto b = st->bind(key); !b) return b.error();
  auto more = st->step();
  if (!more) return more.error();
  if (!*more) return std::optional<std::string>{};
  sql::Row r = st->row();
  std::string v = r.text(0);
  if (!r.ok()) return make_error(fmt::format("meta \"{}\" is not text", key));
  return std::optional<std::string>{std::move(v)};
}

Status write_meta(sqlite3* c, std::string_view key, std::string_view value) {
  // An existing key gets the new value in place instead of failing on the conflict.
  auto r = sql::exec(c,
                     "INSERT INTO meta(key, value) VALUES (?1, ?2) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                     key, value);
  if (!r) return r.error();
  return {};
}

Status write_invite(sqlite3* c, const NewInvite& inv, std::string_view created_by, std::int64_t now) {
  auto r = sql::exec(c,
                     "INSERT INTO invites(code, created_by, created_at, max_uses, uses, expires_at, grants_role) "
                     "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)",
                     inv.code, created_by, now, inv.max_uses, inv.expires_at,
                     static_cast<std::int64_t>(inv.grants_role));
  if (!r) return r.error();
  return {};
}

Status write_channel(sqlite3* c, const NewChannel& ch, std::int64_t now) {
  // The position is worked out inside the insert, so each channel sees those written before it.
  // Text, voice, text on an empty table get positions 0, 0 and 1.
  auto r = sql::exec(c,
                     "INSERT INTO channels(kind, name, topic, position, created_at) "
                     "VALUES (?1, ?2, '', (SELECT COALESCE(MAX(position), -1) + 1 FROM channels WHERE kind = ?1), ?3)",
                     static_cast<std::int64_t>(ch.kind), ch.name, now);
  if (!r) return r.error();
  return {};
}

}  // namespace

Result<std::optional<std::string>> Db::read_meta(std::string_view key) {
  Hold h(*in_);
  return read_meta_locked(h.conn(), key);
}

Result<bool> Db::initialize_community(const NewCommunity& d) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  // Uses the helper rather than read_meta, which would lock the mutex already held here and
  // deadlock.
  auto initialized = read_meta_locked(c, "initialized");
  if (!initialized) return initialized.error();
  // The key's presence decides, whatever its value. Returning without a commit is harmless, as
  // nothing has been written yet.
  if (initialized->has_value()) return false;

  if (auto s = write_meta(c, "name", d.name); !s) return s.error();
  if (auto s = write_meta(c, "description", d.description); !s) return s.error();
  for (const auto& ch : d.channels)
    if (auto s = write_channel(c, ch, now); !s) return s.error();
  if (auto s = write_invite(c, d.default_invite, d.created_by, now); !s) return s.error();
  // Records which of the two invites is the default one; the owner invite's code is stored only in
  // its own row.
  if (auto s = write_meta(c, "default_invite", d.default_invite.code); !s) return s.error();
  if (auto s = write_invite(c, d.owner_invite, d.created_by, now); !s) return s.error();
  // Shares the commit with the defaults, so the mark never exists without them. If the process
  // stops before the commit, neither is kept and the next start writes everything again.
  if (auto s = write_meta(c, "initialized", "1"); !s) return s.error();
  if (auto s = tx->commit(); !s) return s.error();
  return true;
}

}  // namespace tovra::db
