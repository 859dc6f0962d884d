// The automatic backup's schedule on a virtual clock: first check 20 s after
// login, then every 300 s; a backup is due after an hour.
#include <gtest/gtest.h>

#include <asio.hpp>

#include "engine/backup/auto_backup.h"

namespace tovra::backup {
namespace {

using namespace std::chrono_literals;

// The engine's side on a virtual clock: sleeping advances it at once.
class VirtualHost : public AutoBackupHost {
 public:
  std::int64_t clock_ms = 10'000'000;  // "login" happens at this time
  std::optional<std::int64_t> last;
  bool owner = true;
  int fail_runs = 0;                   // this many runs fail first
  std::int64_t close_at_ms = 0;        // the connection closes at this time
  std::vector<std::int64_t> runs;      // times of the runs, relative to login
  std::vector<std::string> failures;
  std::int64_t login_ms = clock_ms;

  asio::awaitable<void> sleep(std::chrono::milliseconds d) override {
    clock_ms += d.count();
    co_return;
  }
  bool connection_closed() override { return clock_ms >= close_at_ms; }
  bool can_back_up() override { return owner; }
  std::optional<std::int64_t> last_backup_ms() override { return last; }
  std::int64_t now_ms() override { return clock_ms; }
  asio::awaitable<Result<BackupInfo>> run() override {
    runs.push_back(clock_ms - login_ms);
    if (fail_runs > 0) {
      --fail_runs;
      co_return make_error("Not connected to the server right now.");
    }
    last = clock_ms;
    co_return BackupInfo{};
  }
  void failed(const Error& e) override { failures.push_back(e.message); }
};

std::vector<std::int64_t> run_schedule(VirtualHost& host) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, auto_backup_loop(host), [&](std::exception_ptr) { done = true; });
  io.run();
  EXPECT_TRUE(done);
  return host.runs;
}

TEST(AutoBackup, DueAfterAnHour) {
  EXPECT_TRUE(backup_due(std::nullopt, 5));
  EXPECT_FALSE(backup_due(1'000, 1'000 + 3'599'999));
  EXPECT_TRUE(backup_due(1'000, 1'000 + 3'600'000));
}

TEST(AutoBackup, FiftyNineMinutesOldWaitsForTheFirstCheckAfterTheHour) {
  VirtualHost host;
  host.last = host.clock_ms - 59 * 60'000;
  host.close_at_ms = host.clock_ms + 2 * 3'600'000;
  // At 20 s the backup is 59 min 20 s old; at 320 s it is past the hour.
  // Then every 3,600 s after it, at the first check past the hour: 320 +
  // 12 x 300 = 3,920 s.
  EXPECT_EQ(run_schedule(host), (std::vector<std::int64_t>{320'000, 3'920'000}));
}

TEST(AutoBackup, SixtyOneMinutesOldRunsTwentySecondsAfterLogin) {
  VirtualHost host;
  host.last = host.clock_ms - 61 * 60'000;
  host.close_at_ms = host.clock_ms + 1'000'000;
  EXPECT_EQ(run_schedule(host), (std::vector<std::int64_t>{20'000}));
}

TEST(AutoBackup, FailuresRetryAtEachCheckAndNonOwnersNeverRun) {
  VirtualHost host;
  host.fail_runs = 2;
  host.close_at_ms = host.clock_ms + 1'000'000;
  EXPECT_EQ(run_schedule(host), (std::vector<std::int64_t>{20'000, 320'000, 620'000}));
  EXPECT_EQ(host.failures.size(), 2u);

  VirtualHost other;
  other.owner = false;
  other.close_at_ms = other.clock_ms + 1'000'000;
  EXPECT_TRUE(run_schedule(other).empty());
}

TEST(AutoBackup, EndsWhenTheConnectionClosedBeforeTheFirstCheck) {
  VirtualHost host;
  host.close_at_ms = host.clock_ms + 10'000;
  EXPECT_TRUE(run_schedule(host).empty());
}

}  // namespace
}  // namespace tovra::backup
