#pragma once
// The store's thin layer over SQLite's C API: prepared statements with
// count-checked binding, a row reader that never coerces, and a transaction
// guard. Internal to the store; every caller holds the Db lock.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/result.h"

namespace tovra::db::sql {

// The store error for the connection's latest failure: SQLite's own message.
Error last_error(sqlite3* c);

// Reads the columns of the current row with exact types. SQLite's
// sqlite3_column_* would turn a text into 0 or a blob into text without a
// word; here a column of the wrong storage class, text that is not valid
// UTF-8, or an integer outside the asked range marks the row unreadable:
// the getter returns a default value and ok() turns false for good.
class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}

  std::int64_t i64(int col);
  std::optional<std::int64_t> opt_i64(int col);  // NULL gives none
  std::int32_t i32(int col);
  std::uint32_t u32(int col);
  bool boolean(int col);  // an integer; any non-zero value is true
  std::string text(int col);
  std::optional<std::string> opt_text(int col);  // NULL gives none

  bool ok() const { return ok_; }

 private:
  bool is_integer(int col);
  sqlite3_stmt* s_;
  bool ok_ = true;
};

// A NULL parameter.
struct Null {};

// Prepared statements of one connection kept for the next call with the same
// text. Preparing parses and plans the text and checks the schema (a read
// of the file's header under its locks) on every call; a kept statement is
// only reset and its bindings cleared. A statement is out of the cache while
// a Statement holds it, so two holders of one text at once get two
// statements (the second prepared afresh, finalized when it goes if the first
// is back by then). Used under the Db lock like the connection; finalizes
// what it keeps when it goes, which must be before the connection closes.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // A kept statement for `text`, taken out of the cache; null when none.
  sqlite3_stmt* take(std::string_view text);
  // Resets `s` and keeps it under its own text, or finalizes it when one
  // is kept for that text already or the cache is full.
  void give(sqlite3_stmt* s);
  // Finalizes every kept statement.
  void clear();
  std::size_t size() const { return kept_.size(); }

  // Texts kept at most: the store's hot statements are a handful.
  static constexpr std::size_t kCapacity = 32;

 private:
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};

// One prepared statement, finalized when the object goes.
class Statement {
 public:
  // Prepares the text; SQLite's message on failure.
  static Result<Statement> prepare(sqlite3* c, std::string_view text);
  // The same through `cache` (of connection c): a kept statement when there
  // is one, and this one goes back to the cache when it goes, reset.
  static Result<Statement> prepare(sqlite3* c, StatementCache& cache, std::string_view text);

  Statement(Statement&& o) noexcept
      : c_(o.c_), s_(std::exchange(o.s_, nullptr)), cache_(std::exchange(o.cache_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds the values to ?1, ?2, ... in order. Fails without binding anything
  // when the statement's parameter count differs from the number of values.
  template <class... A>
  Status bind(const A&... values) {
    if (sqlite3_bind_parameter_count(s_) != static_cast<int>(sizeof...(A))) {
      return make_error("statement parameter count mismatch");
    }
    int idx = 0;
    int rc = SQLITE_OK;
    ((rc == SQLITE_OK ? (rc = bind_one(++idx, values)) : rc), ...);
    if (rc != SQLITE_OK) return last_error(c_);
    return {};
  }

  // One step: true with a row ready for row(), false when done.
  Result<bool> step();
  Row row() { return Row(s_); }

  // Runs a writing statement to its end; the number of rows it changed.
  Result<std::int64_t> run();

  sqlite3_stmt* raw() { return s_; }

 private:
  Statement(sqlite3* c, sqlite3_stmt* s, StatementCache* cache = nullptr) : c_(c), s_(s), cache_(cache) {}
  int bind_one(int i, std::int64_t v) { return sqlite3_bind_int64(s_, i, v); }
  int bind_one(int i, int v) { return sqlite3_bind_int64(s_, i, v); }
  int bind_one(int i, std::uint32_t v) { return sqlite3_bind_int64(s_, i, v); }
  int bind_one(int i, Null) { return sqlite3_bind_null(s_, i); }
  int bind_one(int i, std::string_view v) {
    return sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int bind_one(int i, const std::string& v) { return bind_one(i, std::string_view(v)); }
  int bind_one(int i, const char* v) { return bind_one(i, std::string_view(v)); }
  template <class T>
  int bind_one(int i, const std::optional<T>& v) {
    return v ? bind_one(i, *v) : bind_one(i, Null{});
  }

  sqlite3* c_;
  sqlite3_stmt* s_;
  StatementCache* cache_;  // where s_ goes back to; null: finalized
};

// Prepares, binds and runs a writing statement; rows changed or the error.
template <class... A>
Result<std::int64_t> exec(sqlite3* c, std::string_view text, const A&... values) {
  auto st = Statement::prepare(c, text);
  if (!st) return st.error();
  if (auto b = st->bind(values...); !b) return b.error();
  return st->run();
}

// The same with the statement kept in `cache` for the next call.
template <class... A>
Result<std::int64_t> exec(sqlite3* c, StatementCache& cache, std::string_view text, const A&... values) {
  auto st = Statement::prepare(c, cache, text);
  if (!st) return st.error();
  if (auto b = st->bind(values...); !b) return b.error();
  return st->run();
}

// Steps through every row, handing each to `fn(Row&)`. A failure while
// stepping ends the rows quietly (list reads keep what they read).
template <class F>
void for_each_row(Statement& st, F&& fn) {
  for (;;) {
    auto more = st.step();
    if (!more || !*more) return;
    Row r = st.row();
    fn(r);
  }
}

// Reads every row with `read(Row&) -> T`, skipping rows that are unreadable.
template <class T, class F>
std::vector<T> collect(Statement& st, F&& read) {
  std::vector<T> out;
  for_each_row(st, [&](Row& r) {
    T v = read(r);
    if (r.ok()) out.push_back(std::move(v));
  });
  return out;
}

// Runs a one-value read ("SELECT COUNT(*) ...") and gives the integer, or
// none on any failure, no row, or a value that is not an integer.
template <class... A>
std::optional<std::int64_t> single_i64(sqlite3* c, std::string_view text, const A&... values) {
  auto st = Statement::prepare(c, text);
  if (!st || !st->bind(values...)) return std::nullopt;
  auto more = st->step();
  if (!more || !*more) return std::nullopt;
  Row r = st->row();
  auto v = r.i64(0);
  if (!r.ok()) return std::nullopt;
  return v;
}

// BEGIN IMMEDIATE ... COMMIT: the write lock is taken up front, so another
// process on the same file waits (busy timeout) instead of failing midway.
// Rolls back unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(sqlite3* c);
  // The same with BEGIN and COMMIT kept in `cache`.
  static Result<Transaction> begin(sqlite3* c, StatementCache& cache);
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)), cache_(std::exchange(o.cache_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* c, StatementCache* cache = nullptr) : c_(c), cache_(cache) {}
  sqlite3* c_;  // null once committed or rolled back
  StatementCache* cache_;
};

}  // namespace tovra::db::sql
