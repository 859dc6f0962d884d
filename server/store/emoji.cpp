// The community's own emoji; each one's picture is the files row with the
// same id.
#include "server/store/db_inner.h"
#include "server/store/sql.h"

namespace tovra::db {

// Emoji created in the same millisecond are ordered by rowid, so the list keeps a stable order. A
// failed prepare or bind gives an empty list.
std::vector<CustomEmoji> Db::list_emojis() {
  Hold h(*in_);
  auto st = sql::Statement::prepare(h.conn(), "SELECT id, name, animated, by FROM emojis ORDER BY created_at, rowid");
  if (!st || !st->bind()) return {};
  return sql::collect<CustomEmoji>(*st, [](sql::Row& r) {
    CustomEmoji e;
    e.id = r.text(0);
    e.name = r.text(1);
    e.animated = r.boolean(2);
    e.by = r.text(3);
    return e;
  });
}

// True when a row was added; false, not an error, when a conflict with an existing row made SQLite
// skip the insert.
Result<bool> Db::add_emoji(const CustomEmoji& e) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  auto r = sql::exec(h.conn(), "INSERT OR IGNORE INTO emojis (id, name, animated, by, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                     e.id, e.name, e.animated ? 1 : 0, e.by, now);
  if (!r) return r.error();
  return *r > 0;
}

// Removes only the emoji row. Its picture counts as used while that row exists, so
// drop_picture_if_unused can succeed only afterwards.
Result<bool> Db::delete_emoji(std::string_view id) {
  Hold h(*in_);
  auto r = sql::exec(h.conn(), "DELETE FROM emojis WHERE id = ?1", id);
  if (!r) return r.error();
  return *r > 0;
}

Result<bool> Db::rename_emoji(std::string_view id, std::string_view name) {
  Hold h(*in_);
  auto r = sql::exec(h.conn(), "UPDATE OR IGNORE emojis SET name = ?2 WHERE id = ?1", id, name);
  if (!r) return r.error();
  return *r > 0;
}

}  // namespace tovra::db
