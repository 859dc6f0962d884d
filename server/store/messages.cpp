// Messages of every channel kind, their history pages and reactions.
#include <algorithm>
#include <limits>

#include "server/store/db_inner.h"
#include "server/store/message_rows.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

namespace {

// The column order must match the indexes in message_from_row. The trailing space lets callers
// append their WHERE clause directly.
constexpr const char* kMessageColumns = "SELECT id, channel_id, author, content, created_at, edited_at, reply_to FROM messages ";

// Gives each message its reactions and attachments: two statements for the
// whole list, never one per message.
void fill_details(sqlite3* c, std::vector<Message>& messages) {
  std::vector<std::int64_t> ids;
  ids.reserve(messages.size());
  for (const Message& m : messages) ids.push_back(m.id);
  auto reactions = reactions_for(c, ids);
  auto attachments = attachments_for(c, ids);
  for (Message& m : messages) {
    // Moving out of the maps relies on each message standing in the list once, which holds because
    // id is the primary key. A message without an entry keeps its empty list.
    if (auto it = reactions.find(m.id); it != reactions.end()) m.reactions = std::move(it->second);
    if (auto it = attachments.find(m.id); it != attachments.end()) m.attachments = std::move(it->second);
  }
}

}  // namespace

// Stores the message and links its files in one transaction. Each early return leaves the
// transaction uncommitted, so its destructor rolls back both the row and any links already made.
// The result is built from the arguments, not read back, except for the id and the attachments.
Result<Message> Db::insert_message(std::int64_t channel_id, std::string_view author, std::string_view content,
                                   std::optional<std::int64_t> reply_to, const std::vector<std::string>& file_ids) {
  // Taken before the lock: under contention created_at need not grow with
  // the id; the id alone orders messages.
  const std::int64_t now = in_->now();
  Hold h(*in_);
  sqlite3* c = h.conn();
  // Every message sent comes through here: its statements stay prepared.
  auto tx = sql::Transaction::begin(c, h.statements());
  if (!tx) return tx.error();
  if (auto r = sql::exec(c, h.statements(),
                         "INSERT INTO messages(channel_id, author, content, created_at, reply_to) VALUES (?1, ?2, ?3, ?4, ?5)",
                         channel_id, author, content, now, reply_to);
      !r) {
    return r.error();
  }
  Message m;
  // Read before anything else can insert on this connection; the file links below need the id.
  m.id = sqlite3_last_insert_rowid(c);
  // A file that is unknown or already linked stays as it is; the caller has
  // checked owner and kind.
  for (const std::string& f : file_ids) {
    if (auto r = sql::exec(c, "UPDATE files SET message_id = ?2 WHERE id = ?1 AND message_id IS NULL", f, m.id); !r) {
      return r.error();
    }
  }
  // Read inside the transaction, which sees its own updates, so the message lists just the files
  // really linked to it. With files a and b passed and b already linked elsewhere, only a appears.
  if (!file_ids.empty()) {
    auto att = attachments_for(c, {m.id});
    if (auto it = att.find(m.id); it != att.end()) m.attachments = std::move(it->second);
  }
  if (auto s = tx->commit(); !s) return s.error();
  m.channel_id = channel_id;
  m.author = std::string(author);
  m.content = std::string(content);
  m.created_at = now;
  m.reply_to = reply_to;
  return m;
}

// Gives none alike for an unknown id, a failed read and a row with a column of the wrong type.
std::optional<Message> Db::get_message(std::int64_t id) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto st = sql::Statement::prepare(c, std::string(kMessageColumns) + "WHERE id = ?1");
  if (!st || !st->bind(id)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  sql::Row r = st->row();
  std::vector<Message> one{message_from_row(r)};
  // Meaningful only after message_from_row, whose column reads set the flag.
  if (!r.ok()) return std::nullopt;
  fill_details(c, one);
  return std::move(one.front());
}

// An unknown id updates no row, which is no error; the read at the end then gives none. The same
// happens if the message is deleted between the two holds. The inner block must end before
// get_message, which takes the lock itself.
Result<std::optional<Message>> Db::edit_message(std::int64_t id, std::string_view content) {
  const std::int64_t now = in_->now();
  {
    Hold h(*in_);
    if (auto r = sql::exec(h.conn(), "UPDATE messages SET content = ?2, edited_at = ?3 WHERE id = ?1", id, content, now); !r) {
      return r.error();
    }
    wal_truncate(h);  // the old text must not linger in the log
  }
  return get_message(id);  // takes the lock anew
}

// Removes the message with its reactions and file rows, all or nothing, and returns the ids of the
// removed files so the caller can deal with their contents.
Result<std::vector<std::string>> Db::delete_message(std::int64_t id) {
  Hold h(*in_);
  sqlite3* c = h.conn();
  std::vector<std::string> files;
  {
    auto tx = sql::Transaction::begin(c);
    if (!tx) return tx.error();
    if (auto r = sql::exec(c, "DELETE FROM messages WHERE id = ?1", id); !r) return r.error();
    if (auto r = sql::exec(c, "DELETE FROM reactions WHERE message_id = ?1", id); !r) return r.error();
    // Must come before the files rows are deleted: afterwards nothing tells which files belonged
    // to the message.
    auto ids = file_ids_where(c, FilesOf::Message, id);
    if (!ids) return ids.error();
    files = std::move(*ids);
    if (auto r = sql::exec(c, "DELETE FROM files WHERE message_id = ?1", id); !r) return r.error();
    if (auto s = tx->commit(); !s) return s.error();
  }
  // Comes after the commit, because SQLite can't checkpoint while this connection has a write
  // transaction open.
  wal_truncate(h);
  return files;
}

// Returns the newest messages older than `before`, oldest first. With ids 1 to 4 and limit 2, the
// query reads 4, 3, 2: k becomes 3, the page keeps 3 and 4 and isn't complete. Asking again with
// before 3 reads 2 and 1, k stays 2 and the page is complete.
HistoryPage Db::fetch_history(std::int64_t channel_id, std::optional<std::int64_t> before, std::uint32_t limit) {
  // A limit of 0 becomes 1 and 500 becomes 100, so n + 1 is at most 101.
  const std::int64_t n = std::clamp<std::int64_t>(limit, 1, 100);
  // Without `before` the bound lies above the ids in use, so the page starts at the newest
  // message.
  const std::int64_t b = before.value_or(std::numeric_limits<std::int64_t>::max());
  Hold h(*in_);
  sqlite3* c = h.conn();
  auto st = sql::Statement::prepare(
      c, std::string(kMessageColumns) + "WHERE channel_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3");
  if (!st) broken_invariant(st.error());
  HistoryPage page;
  if (!st->bind(channel_id, b, n + 1)) return page;
  // One row more than the page tells whether older messages remain.
  std::int64_t k = 0;
  sql::for_each_row(*st, [&](sql::Row& r) {
    Message m = message_from_row(r);
    if (!r.ok()) return;
    ++k;
    if (static_cast<std::int64_t>(page.messages.size()) < n) page.messages.push_back(std::move(m));
  });
  page.complete = k <= n;
  // The query runs newest first so that LIMIT keeps the rows nearest to the bound; the page itself
  // runs the other way.
  std::reverse(page.messages.begin(), page.messages.end());
  fill_details(c, page.messages);
  return page;
}

// Repeating a call changes nothing and still succeeds. Adding a reaction that exists is ignored
// through the primary key and keeps its first created_at, and so its place in the order; removing
// a missing one deletes no row.
Status Db::set_reaction(std::int64_t message_id, std::string_view emoji, std::string_view user_id, bool add) {
  const std::int64_t now = in_->now();
  Hold h(*in_);
  Result<std::int64_t> r =
      add ? sql::exec(h.conn(), "INSERT OR IGNORE INTO reactions(message_id, emoji, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
                      message_id, emoji, user_id, now)
          : sql::exec(h.conn(), "DELETE FROM reactions WHERE message_id = ?1 AND emoji = ?2 AND user_id = ?3", message_id,
                      emoji, user_id);
  if (!r) return r.error();
  return {};
}

std::uint64_t Db::count_distinct_reactions(std::int64_t message_id) {
  Hold h(*in_);
  auto v = sql::single_i64(h.conn(), "SELECT COUNT(DISTINCT emoji) FROM reactions WHERE message_id = ?1", message_id);
  // A failed count reads as 0, like a message without reactions.
  return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
}

}  // namespace tovra::db
