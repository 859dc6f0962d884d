/*
 * Wraps SQLite statements, rows and transactions so that failures come back as values. Row readers
 * check the stored type and clear one shared flag, so a caller reads all its columns and tests
 * ok() once. A statement is finalized on destruction or handed back to the cache it came from,
 * which holds idle statements keyed by their SQL text. A transaction that isn't committed is
 * rolled back by its destructor.
 */
#include "server/store/sql.h"

#include <limits>

#include "proto/text.h"

namespace tovra::db::sql {

// Call it right after the failure: SQLite keeps one message per connection, and a later call can
// replace it.
Error last_error(sqlite3* c) { return make_error(sqlite3_errmsg(c)); }

// SQLite types values, not columns, so an INTEGER column can hold text, which sqlite3_column_int64
// would silently convert.
bool Row::is_integer(int col) {
  if (sqlite3_column_type(s_, col) == SQLITE_INTEGER) return true;
  ok_ = false;
  return false;
}

std::int64_t Row::i64(int col) {
  return is_integer(col) ? sqlite3_column_int64(s_, col) : 0;
}

std::optional<std::int64_t> Row::opt_i64(int col) {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
  return i64(col);
}

std::int32_t Row::i32(int col) {
  // A wrong type arrives as 0 with the flag already cleared, so it passes the range check without
  // hiding the failure.
  std::int64_t v = i64(col);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

std::uint32_t Row::u32(int col) {
  std::int64_t v = i64(col);
  // Refused rather than cut: 4294967296 would otherwise become 0.
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
    ok_ = false;
    return 0;
  }
  return static_cast<std::uint32_t>(v);
}

bool Row::boolean(int col) { return i64(col) != 0; }

std::string Row::text(int col) {
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) {
    ok_ = false;
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
  // The length is asked for after the text, so it counts the UTF-8 bytes, and text with a zero
  // byte inside keeps its full length.
  std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, col)));
  if (!text::is_valid_utf8(v)) {
    ok_ = false;
    return {};
  }
  return std::string(v);
}

std::optional<std::string> Row::opt_text(int col) {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

Result<Statement> Statement::prepare(sqlite3* c, std::string_view text) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(c, text.data(), static_cast<int>(text.size()), &s, nullptr);
  // Text that is blank or only a comment prepares without an error but gives no statement.
  if (rc != SQLITE_OK || s == nullptr) {
    Error e = rc != SQLITE_OK ? last_error(c) : make_error("empty statement");
    sqlite3_finalize(s);
    return e;
  }
  return Statement(c, s);
}

Result<Statement> Statement::prepare(sqlite3* c, StatementCache& cache, std::string_view text) {
  if (sqlite3_stmt* kept = cache.take(text)) return Statement(c, kept, &cache);
  sqlite3_stmt* s = nullptr;
  // Persistent: SQLite allocates it expecting a long life, off its
  // short-lived lookaside memory.
  int rc = sqlite3_prepare_v3(c, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK || s == nullptr) {
    Error e = rc != SQLITE_OK ? last_error(c) : make_error("empty statement");
    sqlite3_finalize(s);
    return e;
  }
  return Statement(c, s, &cache);
}

Statement::~Statement() {
  if (cache_ != nullptr && s_ != nullptr) cache_->give(s_);
  else sqlite3_finalize(s_);
}

// Taking removes the entry, so a statement has one user at a time; a second prepare of the same
// text meanwhile compiles its own.
sqlite3_stmt* StatementCache::take(std::string_view text) {
  auto it = kept_.find(text);
  if (it == kept_.end()) return nullptr;
  sqlite3_stmt* s = it->second;
  kept_.erase(it);
  return s;
}

void StatementCache::give(sqlite3_stmt* s) {
  // Reset ends its read of the file (a statement left mid-way would hold
  // its snapshot and keep the log from being checkpointed); cleared
  // bindings keep no copy of a caller's text.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  const char* text = sqlite3_sql(s);
  // When full, the returning statement is dropped and the kept ones stay.
  if (text == nullptr || kept_.size() >= kCapacity) {
    sqlite3_finalize(s);
    return;
  }
  // Fails to insert when a twin with the same text came back first; the later one is finalized so
  // it doesn't leak.
  if (!kept_.emplace(std::string(text), s).second) sqlite3_finalize(s);
}

// Reaches idle statements only; one still lent out is released by its Statement.
void StatementCache::clear() {
  for (auto& [text, s] : kept_) sqlite3_finalize(s);
  kept_.clear();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error(c_);
}

// Steps to the end and discards rows. The count is that of the latest INSERT, UPDATE or DELETE on
// the connection, so after another kind of statement it says nothing about that statement.
Result<std::int64_t> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return more.error();
    if (!*more) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(c_));
}

// IMMEDIATE takes the write lock at the start, so what the transaction reads can't be changed by
// another writer before it writes.
Result<Transaction> Transaction::begin(sqlite3* c) {
  if (auto r = exec(c, "BEGIN IMMEDIATE"); !r) return r.error();
  return Transaction(c);
}

Result<Transaction> Transaction::begin(sqlite3* c, StatementCache& cache) {
  if (auto r = exec(c, cache, "BEGIN IMMEDIATE"); !r) return r.error();
  return Transaction(c, &cache);
}

Status Transaction::commit() {
  auto r = cache_ != nullptr ? exec(c_, *cache_, "COMMIT") : exec(c_, "COMMIT");
  if (!r) return r.error();  // destructor rolls back
  // Marks the transaction as finished, so the destructor leaves it alone.
  c_ = nullptr;
  return {};
}

Transaction::~Transaction() {
  // Some failures (a full disk, an I/O error) already ended the transaction.
  if (c_ != nullptr && sqlite3_get_autocommit(c_) == 0) {
    sqlite3_exec(c_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace tovra::db::sql
