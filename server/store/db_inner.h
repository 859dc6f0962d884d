#pragma once
// What a Db holds, shared by the store's source files. Internal.
#include <sqlite3.h>

#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/store/checkpointer.h"
#include "server/store/db.h"
#include "server/store/sql.h"

namespace tovra::db {

// A plain mutex that asserts (in debug builds) when the thread holding it
// asks for it again: a store method calling another under the lock would
// otherwise deadlock silently.
class StoreMutex {
 public:
  void lock() {
    assert(owner_.load(std::memory_order_relaxed) != std::this_thread::get_id() &&
           "store lock taken twice by one thread: release it before calling another Db method");
    mu_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

struct Db::Inner {
  // Guards `conn`: the connection is opened without SQLite's own mutex, so
  // this lock serialises every use. Innermost lock of the server.
  StoreMutex mu;
  sqlite3* conn = nullptr;  // owned; closed by the destructor
  // Statements of the message path kept prepared between calls (sql.h).
  sql::StatementCache statements;
  std::string path;         // absolute path of the database file (for extra read-only connections)
  Clock clock;
  // Writes the log back on a thread of its own, so that no commit (none
  // of a request) waits for the disk's syncs; set once the file is open.
  std::unique_ptr<Checkpointer> checkpointer;

  // The members as members() last read them (every login's `ready` needs
  // them all), kept while neither a write of this connection to members or
  // their roles (each bumps members_version, whether or not it succeeds)
  // nor a commit of another connection (PRAGMA data_version) came between.
  std::uint64_t members_version = 0;
  std::shared_ptr<std::vector<Member>> members_cache;  // handed out as const
  std::uint64_t members_cache_version = 0;
  std::int64_t members_cache_data_version = 0;

  ~Inner() {
    statements.clear();  // before the connection they belong to
    if (checkpointer) {
      sqlite3_wal_hook(conn, nullptr, nullptr);
      checkpointer.reset();  // its connection closes first, so the close below is the last and empties the log
    }
    sqlite3_close_v2(conn);
  }
  std::int64_t now() const { return clock(); }
};

// The lock held for one operation, with the connection it guards.
class Hold {
 public:
  explicit Hold(Db::Inner& in) : in_(in) { in_.mu.lock(); }
  ~Hold() { in_.mu.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  sqlite3* conn() const { return in_.conn; }
  sql::StatementCache& statements() const { return in_.statements; }
  Checkpointer* checkpointer() const { return in_.checkpointer.get(); }

 private:
  Db::Inner& in_;
};

// wal_truncate (schema.h) on the held connection, after any checkpoint the
// checkpointer is running, so the log is emptied and not left behind busy.
void wal_truncate(const Hold& h);

// Throws InvariantBroken for a constant statement that failed to prepare.
[[noreturn]] void broken_invariant(const Error& e);

}  // namespace tovra::db
