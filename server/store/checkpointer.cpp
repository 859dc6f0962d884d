#include "server/store/checkpointer.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <utility>

namespace tovra::db {

Checkpointer::Checkpointer(std::string path, int pages) : path_(std::move(path)), pages_(pages) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::attach(sqlite3* conn) { sqlite3_wal_hook(conn, &Checkpointer::on_commit, this); }

int Checkpointer::on_commit(void* self, sqlite3* conn, const char* schema, int pages) {
  auto* c = static_cast<Checkpointer*>(self);
  if (pages < c->pages_) return SQLITE_OK;
  if (c->broken_.load(std::memory_order_relaxed)) {
    sqlite3_wal_checkpoint_v2(conn, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  c->request();
  return SQLITE_OK;
}

void Checkpointer::request() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    wanted_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  cv_.notify_one();
}

void Checkpointer::run() {
  // Named as the server's own threads, whose CPU the benchmarks count.
  ::pthread_setname_np(::pthread_self(), "srv-checkpoint");
  sqlite3* conn = nullptr;
  // Its own connection: a checkpoint takes none of the store connection's
  // locks, and commits go on while it copies and syncs.
  if (sqlite3_open_v2(path_.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    spdlog::warn("couldn't open the database for its log checkpoints: {}",
                 conn ? sqlite3_errmsg(conn) : "out of memory");
    sqlite3_close_v2(conn);
    broken_.store(true, std::memory_order_relaxed);
    return;
  }
  // As the store's connection: the log is synced before each checkpoint and
  // the database file after it.
  sqlite3_exec(conn, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_) break;
    wanted_ = false;
    lock.unlock();
    {
      std::lock_guard running(running_);
      // Passive: copies what no reader still needs, waits for nobody.
      const int rc = sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) spdlog::warn("database log checkpoint failed: {}", sqlite3_errmsg(conn));
    }
    lock.lock();
  }
  lock.unlock();
  sqlite3_close_v2(conn);
}

}  // namespace tovra::db
