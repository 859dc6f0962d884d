#pragma once
// Thinning of a backup's database snapshots: every snapshot of the last two
// days stays, then the newest of each day until 92 days, then the newest of
// each month. Blocking; any thread.
#include <ctime>
#include <filesystem>

namespace tovra::backup {

inline constexpr std::time_t KEEP_ALL_SECS = 172'800;    // 2 days
inline constexpr std::time_t KEEP_DAILY_SECS = 7'948'800;  // 92 days

// Deletes the older snapshots of `folder` by the current local time. Only
// names ending in ".db" whose stem is a local "%Y-%m-%d %H-%M" count, so
// latest.db, notes and a crash's leftover ".partial" are never touched (nor
// do they take a day's place). A folder that cannot be listed and a failed
// deletion are ignored.
void prune_snapshots(const std::filesystem::path& folder);

// As prune_snapshots, with `now` as the current time (tests).
void prune_snapshots_at(const std::filesystem::path& folder, std::time_t now);

}  // namespace tovra::backup
