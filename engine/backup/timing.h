#pragma once
// The clock and time limits the engine's backups run by: the automatic
// task's schedule, the wall clock of a backup's stamps and of its "is it
// due" check, and the limits of each fetch. Tests shorten the waits and
// move the clock.
#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/backup/auto_backup.h"
#include "engine/backup/fetch_item.h"

namespace tovra::backup {

struct BackupTiming {
  std::chrono::milliseconds first_check = AUTO_FIRST_CHECK;  // after a login
  std::chrono::milliseconds check_every = AUTO_CHECK_EVERY;  // then, while the connection lives
  // Unix milliseconds; empty: control::now_ms.
  std::function<std::int64_t()> now_ms;
  FetchLimits fetch;
};

}  // namespace tovra::backup
