/*
 * Turns rows of the messages, reactions and files tables into records. The detail readers fetch
 * what belongs to a whole list of messages with one IN query and group the rows by message id, so
 * a caller attaches them by lookup. The file id readers share one stepping loop, and the row
 * reader leaves the validity check to whoever holds the row. A statement that can't be prepared
 * gives an empty map from the detail readers but an error from the file id reader.
 */
#include "server/store/message_rows.h"

#include <fmt/format.h>

#include <string_view>

namespace tovra::db {

// Reads by position, so the SELECT must list its columns in this order. The caller checks r.ok()
// after the call; a null edited_at or reply_to is a valid none and doesn't clear it.
Message message_from_row(sql::Row& r) {
  Message m;
  m.id = r.i64(0);
  m.channel_id = r.i64(1);
  m.author = r.text(2);
  m.content = r.text(3);
  m.created_at = r.i64(4);
  m.edited_at = r.opt_i64(5);
  m.reply_to = r.opt_i64(6);
  return m;
}

namespace {

// The IN list holds only integers written here, never text from outside;
// the statement has no parameters.
std::optional<sql::Statement> prepare_in_list(sqlite3* c, std::string_view head, std::string_view tail,
                                              const std::vector<std::int64_t>& ids) {
  // Ids 3 and 7 give "IN (3,7)". Both callers return early on an empty list.
  std::string text = fmt::format("{}{}{}", head, fmt::join(ids, ","), tail);
  auto st = sql::Statement::prepare(c, text);
  if (!st || !st->bind()) return std::nullopt;
  return std::move(*st);
}

}  // namespace

std::map<std::int64_t, std::vector<Reaction>> reactions_for(sqlite3* c, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<Reaction>> out;
  if (ids.empty()) return out;
  auto st = prepare_in_list(c, "SELECT message_id, emoji, user_id FROM reactions WHERE message_id IN (",
                            ") ORDER BY created_at, rowid", ids);
  if (!st) return out;
  sql::for_each_row(*st, [&](sql::Row& r) {
    std::int64_t message = r.i64(0);
    std::string emoji = r.text(1);
    std::string user = r.text(2);
    // Checked before out[message], which would create an entry even for a skipped row.
    if (!r.ok()) return;
    auto& list = out[message];
    // Appending in row order keeps the emoji in first-use order: rows (x, ann), (y, bob), (x, cy)
    // give x with ann and cy, then y with bob.
    for (Reaction& x : list) {
      if (x.emoji == emoji) {
        x.users.push_back(std::move(user));
        return;
      }
    }
    list.push_back(Reaction{std::move(emoji), {std::move(user)}});
  });
  return out;
}

std::map<std::int64_t, std::vector<Attachment>> attachments_for(sqlite3* c, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<Attachment>> out;
  if (ids.empty()) return out;
  auto st = prepare_in_list(c, "SELECT message_id, id, name, mime, size, width, height FROM files WHERE message_id IN (",
                            ") ORDER BY created_at, rowid", ids);
  if (!st) return out;
  sql::for_each_row(*st, [&](sql::Row& r) {
    std::int64_t message = r.i64(0);
    Attachment a;
    a.id = r.text(1);
    a.name = r.text(2);
    a.mime = r.text(3);
    std::int64_t size = r.i64(4);
    a.width = r.u32(5);
    a.height = r.u32(6);
    // A negative size would turn into a huge number in the unsigned cast below.
    if (!r.ok() || size < 0) return;
    a.size = static_cast<std::uint64_t>(size);
    out[message].push_back(std::move(a));
  });
  return out;
}

Result<std::vector<std::string>> file_ids_where(sqlite3* c, FilesOf which, std::int64_t value) {
  const char* text = which == FilesOf::Message
                         ? "SELECT id FROM files WHERE message_id = ?1"
                         : "SELECT id FROM files WHERE message_id IN (SELECT id FROM messages WHERE channel_id = ?1)";
  auto st = sql::Statement::prepare(c, text);
  if (!st) return st.error();
  if (auto b = st->bind(value); !b) return b.error();
  return read_file_ids(*st);
}

Result<std::vector<std::string>> read_file_ids(sql::Statement& st) {
  std::vector<std::string> ids;
  for (;;) {
    auto more = st.step();
    if (!more) return more.error();
    if (!*more) return ids;
    sql::Row r = st.row();
    std::string id = r.text(0);
    if (r.ok()) ids.push_back(std::move(id));  // an id that is not text names no file
  }
}

}  // namespace tovra::db
