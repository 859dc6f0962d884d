/*
 * Checks that bug reports list newest first, that the count of new ones isn't held to a list's
 * limit, and that a status change is stamped with the clock. Rows go in through db(), or through
 * raw() SQL where a test wants many at once or an odd value.
 */
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using BugReportsTest = StoreTest;

// The raw rows take ids 1 to 500 and the store's own report 501, so a list of 500 runs from 501
// down to 2.
TEST_F(BugReportsTest, ListsTheNewest500) {
  raw().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO bug_reports(created_at, title, body) SELECT i, 't' || i, 'b' FROM n");
  auto id = db().insert_bug_report(BugReport{"Crash", "on start", "0.6.4", "Linux", "log"});
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, 501);
  auto list = db().list_bug_reports(500);
  ASSERT_EQ(list.size(), 500u);
  EXPECT_EQ(list.front(), (BugEntry{501, now(), BugStatus::New, {"Crash", "on start", "0.6.4", "Linux", "log"}}));
  EXPECT_EQ(list.back().id, 2);
  EXPECT_EQ(db().count_new_bug_reports(), 501);
}

TEST_F(BugReportsTest, StatusWordsAndExactNewCount) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(db().insert_bug_report(BugReport{"t", "b", "", "", ""}).ok());
  raw().exec("UPDATE bug_reports SET status = 'New' WHERE id = 4");  // another tool's spelling
  set_now(now() + 3);
  ASSERT_TRUE(*db().set_bug_status(1, BugStatus::Approved));
  ASSERT_TRUE(*db().set_bug_status(2, BugStatus::Fixed));
  EXPECT_EQ(db().count_new_bug_reports(), 1);  // only report 3 says exactly "new"
  std::vector<BugStatus> statuses;
  for (auto& e : db().list_bug_reports(10)) statuses.push_back(e.status);
  // In id order 4, 3, 2, 1: the odd spelling in 4 reads as New here, though the count passes it
  // over.
  EXPECT_EQ(statuses, (std::vector<BugStatus>{BugStatus::New, BugStatus::New, BugStatus::Fixed, BugStatus::Approved}));
  set_now(now() + 4);
  ASSERT_TRUE(*db().set_bug_status(1, BugStatus::New));
  EXPECT_EQ(raw().one("SELECT status || ',' || status_at FROM bug_reports WHERE id = 1"), "new," + std::to_string(now()));
  // Reports 1 and 3; 4 still doesn't match exactly.
  EXPECT_EQ(db().count_new_bug_reports(), 2);
  auto unknown = db().set_bug_status(99, BugStatus::Rejected);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
}

}  // namespace
}  // namespace tovra::db::testing
