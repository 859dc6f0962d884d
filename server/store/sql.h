#pragma once
// The store's thin layer over SQLite's C API: prepared statements with
// count-checked binding, a row reader that never coerces, and a transaction
// guard. Internal to the store; every caller holds the Db lock.
#include <sqlite3.h>

#include <cstdint>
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

// One prepared statement, finalized when the object goes.
class Statement {
 public:
  // Prepares the text; SQLite's message on failure.
  static Result<Statement> prepare(sqlite3* c, std::string_view text);

  Statement(Statement&& o) noexcept : c_(o.c_), s_(std::exchange(o.s_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s_); }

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
  Statement(sqlite3* c, sqlite3_stmt* s) : c_(c), s_(s) {}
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
};

// Prepares, binds and runs a writing statement; rows changed or the error.
template <class... A>
Result<std::int64_t> exec(sqlite3* c, std::string_view text, const A&... values) {
  auto st = Statement::prepare(c, text);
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
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* c) : c_(c) {}
  sqlite3* c_;  // null once committed or rolled back
};

}  // namespace tovra::db::sql
