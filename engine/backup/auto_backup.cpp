/*
 * Decides when a session's backup is due and runs the loop of checks.
 */
#include "engine/backup/auto_backup.h"

namespace tovra::backup {

bool backup_due(std::optional<std::int64_t> last_backup_ms, std::int64_t now_ms) {
  return !last_backup_ms || now_ms - *last_backup_ms >= AUTO_BACKUP_EVERY_MS;
}

asio::awaitable<void> auto_backup_loop(AutoBackupHost& host, std::chrono::milliseconds first_check,
                                       std::chrono::milliseconds check_every) {
  co_await host.sleep(first_check);
  while (!host.connection_closed()) {
    // The order matters: the last backup, which may need a disk read, is looked up only when
    // backing up is allowed.
    if (host.can_back_up() && backup_due(host.last_backup_ms(), host.now_ms())) {
      auto done = co_await host.run();
      if (!done) host.failed(done.error());
    }
    co_await host.sleep(check_every);
  }
}

}  // namespace tovra::backup
