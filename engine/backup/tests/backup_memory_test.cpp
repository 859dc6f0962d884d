// A large database backed up from the real tovra-server costs the client
// one piece of memory, not the database: each item streams into its file.
// The client is this test process; its peak resident memory is measured
// from a reset high-water mark. TOVRA_BACKUP_TEST_MIB sets the database
// size (default 128 MiB; the bound scales with it, 100 MB per GiB).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/backup/backup_job.h"
#include "engine/backup/folders.h"
#include "engine/backup/tests/real_server.h"
#include "engine/backup/tests/test_util.h"
#include "server/hub/tests/file_fixture.h"

namespace tovra::backup {
namespace {

using namespace std::chrono_literals;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a new high-water mark of resident memory at the current size.
bool reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return f.good();
}

// Grows the server's database by `bytes` of filler rows, written by a
// connection of this process beside the running server's (SQLite locks
// across processes). Empty when fine, else SQLite's message.
std::string add_filler(const std::filesystem::path& db, std::uint64_t bytes) {
  sqlite3* c = nullptr;
  if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) return c ? sqlite3_errmsg(c) : "open failed";
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(c, sqlite3_close_v2);
  sqlite3_busy_timeout(c, 10'000);
  constexpr std::uint64_t kRow = 64ull << 20;
  std::string sql = "CREATE TABLE filler(b BLOB);";
  for (std::uint64_t done = 0; done < bytes; done += kRow)
    sql += "INSERT INTO filler VALUES (zeroblob(" + std::to_string(std::min(kRow, bytes - done)) + "));";
  char* err = nullptr;
  if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "exec failed";
    sqlite3_free(err);
    return m;
  }
  (void)sqlite3_exec(c, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  return {};
}

TEST(BackupMemory, ALargeDatabaseStreamsThroughOnePiece) {
  const char* env = std::getenv("TOVRA_BACKUP_TEST_MIB");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's quarantine keeps freed pieces resident: the bound says
  // nothing there, so a small database checks the streamed files alone.
  const std::uint64_t mib = env ? std::strtoull(env, nullptr, 10) : 16;
#else
  const std::uint64_t mib = env ? std::strtoull(env, nullptr, 10) : 128;
#endif
  const std::uint64_t filler = mib << 20;
  const long bound_kib = static_cast<long>(100'000'000.0 * static_cast<double>(mib) / 1024.0 / 1024.0);

  enginetest::RealServer server;
  ASSERT_TRUE(server.ready()) << server.output();
  ASSERT_EQ(add_filler(server.data() / "tovra.db", filler), "");
  enginetest::ClientRuntime rt;
  backuptest::TempDir root;
  const auto folder = server_folder(root.path(), server.key(), "Friends & Family!");

  long start_kib = 0, peak_kib = 0;
  std::optional<Result<BackupInfo>> made;
  hubtest::run_on(rt.io, [&]() -> asio::awaitable<void> {
    auto owner = co_await hubtest::TestClient::connect(*rt.endpoint, server.address(), server.pin());
    ServerFrame ready = co_await owner.login(crypto::new_identity(), server.owner_code(), "Owner");
    EXPECT_TRUE(hubtest::is_ready(ready));
    BackupJob job;
    job.connection = owner.conn;
    job.folder = folder;
    job.key = server.key();
    job.name = "Friends & Family!";
    EXPECT_TRUE(reset_peak());
    start_kib = status_kib("VmRSS");
    made.emplace(co_await make_backup(job));
    peak_kib = status_kib("VmHWM");
  }, 600s);

  ASSERT_TRUE(made && made->ok()) << (made ? made->message() : "did not run");
  const auto latest = folder / "database" / "latest.db";
  EXPECT_GE(std::filesystem::file_size(latest), filler);
  EXPECT_EQ(backuptest::slurp_prefix(latest, 16), std::string("SQLite format 3\0", 16));
  std::uint64_t snapshots = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder / "database")) {
    EXPECT_NE(e.path().extension(), ".partial");
    if (e.path().filename() != "latest.db") {
      EXPECT_EQ(std::filesystem::file_size(e.path()), std::filesystem::file_size(latest));
      ++snapshots;
    }
  }
  EXPECT_EQ(snapshots, 1u);
  const long grew = peak_kib - start_kib;
  std::printf("database %llu MiB: client peak resident %ld KiB above its start (bound %ld KiB)\n",
              static_cast<unsigned long long>(mib), grew, bound_kib);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(grew, bound_kib);
#endif
}

}  // namespace
}  // namespace tovra::backup
