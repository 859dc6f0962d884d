// Snapshot pruning over 100 days of hourly snapshots, in a fixed time zone
// with daylight saving (local time decides days and months).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/backup/layout.h"
#include "engine/backup/prune.h"
#include "engine/backup/tests/test_util.h"

namespace tovra::backup {
namespace {

using backuptest::EnvVar;
using backuptest::TempDir;

std::string local(std::time_t t, const char* format) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

TEST(Prune, HundredDaysOfHourlySnapshots) {
  EnvVar tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  ::tzset();
  TempDir dir;
  // Now: 2026-06-15 12:30 local (10:30 UTC in summer time).
  const std::time_t now = 1'781'519'400;
  ASSERT_EQ(local(now, "%Y-%m-%d %H-%M"), "2026-06-15 12-30");

  // A snapshot at each whole hour, back 100 days.
  std::map<std::string, std::time_t> made;  // name -> time
  for (std::time_t t = now - 30 * 60; t > now - 100 * 86'400; t -= 3600)
    made[snapshot_stamp(t) + ".db"] = parse_snapshot_stamp(snapshot_stamp(t)).value();
  for (const auto& [name, at] : made) backuptest::spit(dir.path() / name, "x");
  const std::vector<std::string> bystanders{"latest.db", "notes.txt", "2026-03-10 04-00.partial",
                                            "2026-06-14 09-00.partial"};
  for (const auto& name : bystanders) backuptest::spit(dir.path() / name, "y");

  prune_snapshots_at(dir.path(), now);

  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  for (const auto& name : bystanders) EXPECT_TRUE(left.count(name)) << name;

  // Expected, worked out by calendar: everything under two days; for older
  // ones the newest of each local date until 92 days, then the newest of the
  // month.
  std::set<std::string> expected;
  std::set<std::string> days, months;
  for (auto it = made.rbegin(); it != made.rend(); ++it) {  // newest first (names sort by time)
    const std::time_t age = now - it->second;
    if (age < 2 * 86'400) expected.insert(it->first);
    else if (age < 92 * 86'400) {
      if (days.insert(it->first.substr(0, 10)).second) expected.insert(it->first);
    } else if (months.insert(it->first.substr(0, 7)).second) {
      expected.insert(it->first);
    }
  }
  std::set<std::string> snapshots_left;
  for (const auto& name : left)
    if (made.count(name)) snapshots_left.insert(name);
  EXPECT_EQ(snapshots_left, expected);

  // The shape in figures: 48 recent ones, one per day for the 90 days from
  // two days back to 92, and one for the month beyond (March 2026).
  EXPECT_EQ(expected.size(), 48u + 91u + 1u);
  EXPECT_TRUE(left.count("2026-06-13 13-00.db"));   // 47.5 h old: recent
  EXPECT_TRUE(left.count("2026-06-13 12-00.db"));   // 48.5 h old: the newest of its date
  EXPECT_FALSE(left.count("2026-06-13 10-00.db"));
  EXPECT_TRUE(left.count("2026-03-15 23-00.db"));   // the newest of a date inside 92 days
  EXPECT_TRUE(left.count("2026-03-15 11-00.db"));   // just over 92 days: the newest of March beyond
  EXPECT_FALSE(left.count("2026-03-15 10-00.db"));
}

TEST(Prune, MissingFolderIsIgnored) {
  TempDir dir;
  prune_snapshots(dir.path() / "none");
  SUCCEED();
}

}  // namespace
}  // namespace tovra::backup
