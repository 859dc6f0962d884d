#pragma once
// The schedule of the automatic backup of one session: 20 s after login, and
// then every 300 s while the connection lives, back the server up when its
// owner is this user and the last backup is an hour old or more. The engine
// supplies what the schedule asks (its status, its clock, the run itself)
// through AutoBackupHost; the loop holds nothing while it sleeps.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

#include "proto/backup_info.h"
#include "proto/result.h"

namespace tovra::backup {

inline constexpr std::chrono::milliseconds AUTO_FIRST_CHECK{20'000};
inline constexpr std::chrono::milliseconds AUTO_CHECK_EVERY{300'000};
inline constexpr std::int64_t AUTO_BACKUP_EVERY_MS = 3'600'000;

// True when there is no last backup, or it is AUTO_BACKUP_EVERY_MS old or more.
bool backup_due(std::optional<std::int64_t> last_backup_ms, std::int64_t now_ms);

// What the automatic task needs of the engine. Called from the loop's
// coroutine; none of these may block for long.
class AutoBackupHost {
 public:
  virtual ~AutoBackupHost() = default;
  virtual asio::awaitable<void> sleep(std::chrono::milliseconds d) = 0;
  // The session's connection has closed: the task ends.
  virtual bool connection_closed() = 0;
  virtual bool can_back_up() = 0;
  // The status's last success of this run, else server.json's "last_backup".
  virtual std::optional<std::int64_t> last_backup_ms() = 0;
  virtual std::int64_t now_ms() = 0;
  virtual asio::awaitable<Result<BackupInfo>> run() = 0;
  // A failed run: the warn log line and the queued notice.
  virtual void failed(const Error& error) = 0;
};

// The task body: sleep `first_check`; then, until the connection closed:
// when allowed and due, run (a failure goes to host.failed); sleep
// `check_every`.
asio::awaitable<void> auto_backup_loop(AutoBackupHost& host, std::chrono::milliseconds first_check = AUTO_FIRST_CHECK,
                                       std::chrono::milliseconds check_every = AUTO_CHECK_EVERY);

}  // namespace tovra::backup
