#pragma once
// Checkpointer: writes the store's log (the WAL) back into the database file
// on a thread and a connection of its own. Internal to the store.
//
// SQLite's own automatic checkpoint runs inside the commit that fills the
// log past its threshold, and a checkpoint syncs the log and the database
// file to disk: on a disk that is busy with other work one sync can take a
// second, and the commit runs under the store lock, so every request of the
// server (each message sent) waited for it. With the checkpointer a commit
// only appends to the log (synchronous=NORMAL syncs nothing there) and, past
// the threshold, wakes this thread; the log grows meanwhile and starts over
// from its beginning once a checkpoint has caught up.
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tovra::db {

// The log size (pages) that asks for a checkpoint: SQLite's own default.
inline constexpr int kCheckpointPages = 1000;

class Checkpointer {
 public:
  // For the database file at `path` (absolute), with a log of `pages`
  // pages or more asking for a checkpoint. The thread and its connection
  // start on the first request.
  explicit Checkpointer(std::string path, int pages = kCheckpointPages);
  // Stops the thread; a checkpoint under way finishes first. Thread: not
  // the checkpointer's own.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Installs itself as `conn`'s log hook, in place of SQLite's automatic
  // checkpoint: after each commit of `conn` that leaves `pages` or more in
  // the log, the thread is asked for a checkpoint. Before this object is
  // destroyed `conn` gets another hook (or none), or commits no more.
  // Thread: the one that holds `conn`.
  void attach(sqlite3* conn);

  // Held while a checkpoint runs: a caller that needs the log emptied
  // (PRAGMA wal_checkpoint(TRUNCATE)) takes it first, so that it never meets
  // this thread's checkpoint and gives up. Lock order: the store lock, then
  // this one.
  std::mutex& running() { return running_; }

 private:
  static int on_commit(void* self, sqlite3* conn, const char* schema, int pages);
  void request();
  void run();

  const std::string path_;
  const int pages_;
  std::mutex mu_;  // guards wanted_, stopping_, thread_; taken alone or under the store lock, never held for I/O
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::mutex running_;  // held by the thread for each checkpoint; see running()
  // Set when the thread couldn't open its connection: commits then
  // checkpoint in place, as SQLite would, so the log never grows unbounded.
  std::atomic<bool> broken_{false};
};

}  // namespace tovra::db
