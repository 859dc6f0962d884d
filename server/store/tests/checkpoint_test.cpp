// The log's checkpoints: no commit of the store's connection syncs the disk
// itself (a sync on a busy disk can take a second, and every request waited
// for it under the store lock); its checkpointer thread writes the log back
// instead, and a log truncation after a delete still empties the log.
// Syncs are seen through a VFS that wraps the default one and notes which
// thread synced which file.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

// ---- a VFS that notes every sync ---------------------------------------------

struct Sync {
  std::thread::id thread;
  bool log;  // the "-wal" file, else the database file (or another)
};

struct SyncLog {
  std::mutex mu;  // guards syncs
  std::vector<Sync> syncs;
  sqlite3_vfs* real = nullptr;
  // When set, opens from any other thread fail (a checkpointer that can't
  // open its connection).
  std::optional<std::thread::id> only_opener;
};
SyncLog g_log;

struct NotingFile {
  sqlite3_file base;   // its methods: the forwarding ones below
  sqlite3_file* real;  // the wrapped VFS's file, allocated right after this struct
  bool log;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<NotingFile*>(f)->real; }

int n_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int n_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); }
int n_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int n_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int n_sync(sqlite3_file* f, int flags) {
  {
    std::lock_guard lock(g_log.mu);
    g_log.syncs.push_back(Sync{std::this_thread::get_id(), reinterpret_cast<NotingFile*>(f)->log});
  }
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int n_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int n_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int n_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int n_check(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int n_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int n_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int n_chars(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int n_shm_map(sqlite3_file* f, int i, int sz, int ext, void volatile** p) {
  return real_of(f)->pMethods->xShmMap(real_of(f), i, sz, ext, p);
}
int n_shm_lock(sqlite3_file* f, int off, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), off, n, flags);
}
void n_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int n_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
int n_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return real_of(f)->pMethods->xFetch(real_of(f), o, n, p);
}
int n_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

const sqlite3_io_methods kNotingMethods = {
    3,        n_close,     n_read,       n_write,      n_truncate, n_sync,         n_size,
    n_lock,   n_unlock,    n_check,      n_control,    n_sector,   n_chars,        n_shm_map,
    n_shm_lock, n_shm_barrier, n_shm_unmap, n_fetch,    n_unfetch,
};

int n_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
  auto* nf = reinterpret_cast<NotingFile*>(f);
  nf->base.pMethods = nullptr;
  {
    std::lock_guard lock(g_log.mu);
    if (g_log.only_opener && *g_log.only_opener != std::this_thread::get_id()) return SQLITE_CANTOPEN;
  }
  nf->real = reinterpret_cast<sqlite3_file*>(nf + 1);
  nf->log = name && std::strlen(name) > 4 && std::strcmp(name + std::strlen(name) - 4, "-wal") == 0;
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  const int rc = real->xOpen(real, name, nf->real, flags, out);
  // The real file needs its own close even when its open failed, if it got methods.
  if (nf->real->pMethods) nf->base.pMethods = &kNotingMethods;
  return rc;
}

// Registered as the default VFS while it lives, so every connection opened
// meanwhile (the store's, its checkpointer's) goes through it.
class NotingVfs {
 public:
  NotingVfs() {
    g_log.real = sqlite3_vfs_find(nullptr);
    vfs_ = *g_log.real;
    vfs_.szOsFile = static_cast<int>(sizeof(NotingFile)) + g_log.real->szOsFile;
    vfs_.zName = "noting";
    vfs_.pAppData = g_log.real;
    vfs_.xOpen = n_open;
    vfs_.pNext = nullptr;
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    std::lock_guard lock(g_log.mu);
    g_log.syncs.clear();
    g_log.only_opener.reset();
  }
  ~NotingVfs() {
    {
      std::lock_guard lock(g_log.mu);
      g_log.only_opener.reset();
    }
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(g_log.real, 1);
  }
  // Syncs so far by `thread` (or by every other thread), of the log or the
  // database file.
  static void refuse_other_threads() {
    std::lock_guard lock(g_log.mu);
    g_log.only_opener = std::this_thread::get_id();
  }
  static std::size_t syncs(std::thread::id thread, bool by_it, bool log) {
    std::lock_guard lock(g_log.mu);
    std::size_t n = 0;
    for (const auto& s : g_log.syncs) n += (s.thread == thread) == by_it && s.log == log;
    return n;
  }

 private:
  sqlite3_vfs vfs_{};
};

// ---- the tests ------------------------------------------------------------------

// Rows of about 3 KB fill the log past a checkpoint's threshold several
// times over. The writing thread syncs nothing; the checkpointer syncs the
// log and the database file; every row is there after a reopen.
TEST(CheckpointTest, CommitsNeverSyncAndTheLogIsWrittenBackAside) {
  TempDir dir;
  const auto file = dir.path() / "tovra.db";
  NotingVfs vfs;
  constexpr int kRows = 1500;
  const std::string text(3000, 'x');
  const auto me = std::this_thread::get_id();
  {
    auto opened = Db::open(file, [] { return std::int64_t{1'700'000'000'000}; });
    ASSERT_TRUE(opened.ok()) << opened.message();
    Db db = std::move(*opened);
    const auto channel = db.create_channel("general", 0);
    ASSERT_TRUE(channel.ok());
    const std::size_t log_syncs_before = NotingVfs::syncs(me, true, true);
    const std::size_t file_syncs_before = NotingVfs::syncs(me, true, false);
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(db.insert_message(channel->id, "alice", text, std::nullopt, {}).ok());
    EXPECT_EQ(NotingVfs::syncs(me, true, true), log_syncs_before);
    EXPECT_EQ(NotingVfs::syncs(me, true, false), file_syncs_before);
    // The checkpointer's own syncs: the log before it copies, the file after.
    for (int i = 0; i < 1000 && NotingVfs::syncs(me, false, false) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(NotingVfs::syncs(me, false, true), 1u);
    EXPECT_GE(NotingVfs::syncs(me, false, false), 1u);
  }
  Raw raw(file);
  EXPECT_EQ(raw.one("SELECT count(*) FROM messages"), std::to_string(kRows));
}

// A checkpointer that can't open its own connection leaves the checkpoints
// to the commits, as before, so the log stays bounded and nothing is lost.
TEST(CheckpointTest, WithoutItsConnectionTheCommitsCheckpointInPlace) {
  TempDir dir;
  const auto file = dir.path() / "tovra.db";
  NotingVfs vfs;
  NotingVfs::refuse_other_threads();
  constexpr int kRows = 4000;  // many times the log's threshold
  const std::string text(3000, 'z');
  {
    auto opened = Db::open(file, [] { return std::int64_t{1'700'000'000'000}; });
    ASSERT_TRUE(opened.ok()) << opened.message();
    Db db = std::move(*opened);
    const auto channel = db.create_channel("general", 0);
    ASSERT_TRUE(channel.ok());
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(db.insert_message(channel->id, "alice", text, std::nullopt, {}).ok());
    std::error_code ec;
    const auto log_bytes = std::filesystem::file_size(dir.path() / "tovra.db-wal", ec);
    ASSERT_FALSE(ec) << ec.message();
    // An unchecked log holds over 80 MB here.
    EXPECT_LT(log_bytes, 7u * 1024 * 1024);
  }
  Raw raw(file);
  EXPECT_EQ(raw.one("SELECT count(*) FROM messages"), std::to_string(kRows));
}

// A delete empties the log at once (the deleted text must not linger there)
// even while the checkpointer has checkpoints to do.
TEST(CheckpointTest, ADeleteStillEmptiesTheLogWhileCheckpointsRun) {
  TempDir dir;
  const auto file = dir.path() / "tovra.db";
  auto opened = Db::open(file, [] { return std::int64_t{1'700'000'000'000}; });
  ASSERT_TRUE(opened.ok()) << opened.message();
  Db db = std::move(*opened);
  const auto channel = db.create_channel("general", 0);
  ASSERT_TRUE(channel.ok());
  const std::string text(3000, 'y');
  std::int64_t last = 0;
  for (int i = 0; i < 1200; ++i) {
    auto m = db.insert_message(channel->id, "alice", text, std::nullopt, {});
    ASSERT_TRUE(m.ok());
    last = m->id;
  }
  ASSERT_TRUE(db.delete_message(last).ok());
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "tovra.db-wal", ec), 0u) << ec.message();
}

}  // namespace
}  // namespace tovra::db::testing
