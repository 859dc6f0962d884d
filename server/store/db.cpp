// Opening the store, and what every operation shares.
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "server/store/db_inner.h"
#include "server/store/schema.h"
#include "server/store/sql.h"

namespace tovra::db {

std::int64_t system_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void broken_invariant(const Error& e) { throw InvariantBroken("valid SQL: " + e.message); }

std::string outermost_message(const Error& e) {
  static constexpr std::string_view kCopying = "copying the database";
  if (e.message.starts_with(kCopying)) return std::string(kCopying);
  return e.message;
}

Db::Db(std::unique_ptr<Inner> inner) : in_(std::move(inner)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

namespace {

Status run_pragma(sqlite3* c, const char* text) {
  if (auto r = sql::exec(c, text); !r) return r.error();
  return {};
}

// Steps 6 to 8 of the opening in one transaction, so a server and a
// subcommand opening an old file at once cannot both add the column.
Status create_and_migrate(sqlite3* c) {
  auto tx = sql::Transaction::begin(c);
  if (!tx) return tx.error();
  if (sqlite3_exec(c, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return sql::last_error(c);
  if (auto m = migrate(c); !m) return m;
  if (auto r = sql::exec(c, "INSERT OR IGNORE INTO meta(key, value) VALUES ('schema', '1')"); !r) {
    return r.error();
  }
  return tx->commit();
}

}  // namespace

Result<Db> Db::open(const std::filesystem::path& path, Clock clock) {
  const std::string shown = path.string();
  auto opening_error = [&](std::string_view cause) {
    return make_error(fmt::format("opening database {}: {}", shown, cause));
  };

  // A plain absolute path: SQLite never reads it as a "file:" URI.
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return opening_error(ec.message());
  const std::string file = abs.string();
  if (file.find('\0') != std::string::npos) return opening_error("the path holds a NUL byte");

  auto inner = std::make_unique<Inner>();
  inner->clock = std::move(clock);
  inner->path = file;
  int rc = sqlite3_open_v2(file.c_str(), &inner->conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = inner->conn ? sqlite3_errmsg(inner->conn) : sqlite3_errstr(rc);
    return opening_error(cause);
  }
  sqlite3* c = inner->conn;
  sqlite3_busy_timeout(c, kBusyTimeoutMs);

  for (const char* p : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                        "PRAGMA secure_delete = ON"}) {
    if (auto s = run_pragma(c, p); !s) return s.error();
  }
  if (auto s = create_and_migrate(c); !s) return s.error();

  if (!scrubbed_flag(c)) {
    // Rewrites the whole file once, dropping free pages that could still
    // hold content deleted before secure_delete was on.
    if (auto s = run_pragma(c, "VACUUM"); !s) return s.error();
    if (auto r = sql::exec(c, "INSERT OR REPLACE INTO meta(key, value) VALUES ('scrubbed', '1')"); !r) {
      return r.error();
    }
    wal_truncate(c);
  }
  inner->checkpointer = std::make_unique<Checkpointer>(file);
  inner->checkpointer->attach(c);
  return Db(std::move(inner));
}

void wal_truncate(const Hold& h) {
  if (Checkpointer* cp = h.checkpointer()) {
    std::lock_guard running(cp->running());
    wal_truncate(h.conn());
    return;
  }
  wal_truncate(h.conn());
}

}  // namespace tovra::db
