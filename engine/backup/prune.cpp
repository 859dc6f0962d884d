/*
 * Thins snapshots in two passes: it first collects the files whose names parse as stamps, then
 * walks them from newest to oldest and deletes those whose day or month is already taken. Age
 * comes from the name, not the file's modification time.
 */
#include "engine/backup/prune.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/backup/layout.h"

namespace tovra::backup {
namespace {

struct Snapshot {
  std::filesystem::path path;
  std::time_t at = 0;
};

std::string local_text(std::time_t t, const char* format) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &local));
}

}  // namespace

void prune_snapshots(const std::filesystem::path& folder) { prune_snapshots_at(folder, std::time(nullptr)); }

void prune_snapshots_at(const std::filesystem::path& folder, std::time_t now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<Snapshot> snapshots;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    if (path.extension() != SNAPSHOT_EXTENSION) continue;
    if (auto at = parse_snapshot_stamp(path.stem().string())) snapshots.push_back({path, *at});
  }
  // Newest first, so the first snapshot to claim a day or month is the one to keep.
  std::sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) { return a.at > b.at; });

  std::set<std::string> days, months;  // taken by a snapshot that stayed under that rule
  for (const auto& s : snapshots) {
    const std::time_t age = now - s.at;
    // Recent snapshots, and any stamped in the future, stay without claiming a day.
    if (age < KEEP_ALL_SECS) continue;
    const bool daily = age < KEEP_DAILY_SECS;
    auto& taken = daily ? days : months;
    // Insertion succeeds only for a new period. Of two ten-day-old snapshots at 18:00 and 09:00,
    // the first claims the day and the second is removed.
    if (taken.insert(local_text(s.at, daily ? "%Y-%m-%d" : "%Y-%m")).second) continue;
    std::filesystem::remove(s.path, ec);
  }
}

}  // namespace tovra::backup
