#pragma once
// The per-server backup status the interface shows, one record per server
// key in the shared state's backups map. Made empty the first time a backup
// of that server starts; lives only in memory (after a restart the automatic
// task reads the last backup time from server.json).
#include <cstdint>
#include <optional>
#include <string>

namespace tovra::backup {

struct BackupStatus {
  bool running = false;                  // a backup of this server is under way
  std::optional<std::int64_t> last_done;  // Unix ms of the last success since the engine started
  std::optional<std::string> last_error;  // the last failure with its causes; cleared by a success
  bool operator==(const BackupStatus&) const = default;
};

}  // namespace tovra::backup
