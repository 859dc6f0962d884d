/*
 * Checks how invites are created, redeemed, looked up and pruned. Tests act through the store
 * handle, use a raw connection to plant column values or read the use counter back, and move the
 * test clock with set_now so that expiry and age are exact. Redemption spends a use, while the
 * lookups leave the counter alone. The last test races two threads for a one-use invite, so it
 * depends on both results being joined before they are read.
 */
#include <latch>
#include <thread>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using InvitesTest = StoreTest;

// A store failure is recorded as a test failure and then turned into Missing, so the caller gets a
// comparable value and the rest of the test still runs. A refused invite is not a store failure:
// it arrives as an ok result that holds an InviteProblem.
Redemption redeem(Db& db, const std::string& code) {
  auto r = db.redeem_invite(code);
  EXPECT_TRUE(r.ok()) << r.message();
  return r.ok() ? *r : Redemption(InviteProblem::Missing);
}

TEST_F(InvitesTest, RedemptionChecksMissingThenExpiredThenUsedUp) {
  ASSERT_TRUE(db().create_invite("once", "ann", 1, std::nullopt, MemberRole::Admin).ok());
  ASSERT_TRUE(db().create_invite("old", "ann", 1, now() - 1, MemberRole::Member).ok());
  ASSERT_TRUE(db().create_invite("zero", "ann", 0, std::nullopt, MemberRole::Member).ok());
  ASSERT_TRUE(db().create_invite("odd", "ann", std::nullopt, std::nullopt, MemberRole::Member).ok());
  // With both problems on one row, the Expired expected below proves that expiry is checked before
  // the use count.
  raw().exec("UPDATE invites SET uses = 1 WHERE code = 'old'");  // expired and used up
  // A stored rank of 7 matches no known role, and the invite must then grant Member, not fail or
  // grant more.
  raw().exec("UPDATE invites SET grants_role = 7 WHERE code = 'odd'");
  EXPECT_EQ(redeem(db(), "once"), Redemption(MemberRole::Admin));
  struct Case {
    const char* code;
    Redemption want;
  };
  // "once" was spent by the redemption above, "ONCE" shows that codes are compared by exact case,
  // and "zero" allows 0 uses, so it is used up from the start.
  for (Case c : {Case{"once", InviteProblem::UsedUp}, Case{"ONCE", InviteProblem::Missing},
                 Case{"nope", InviteProblem::Missing}, Case{"old", InviteProblem::Expired},
                 Case{"zero", InviteProblem::UsedUp}, Case{"odd", MemberRole::Member}}) {
    EXPECT_EQ(redeem(db(), c.code), c.want) << c.code;
  }
  // The refused second attempt must not raise the counter, so it stays at 1.
  EXPECT_EQ(raw().one("SELECT uses FROM invites WHERE code = 'once'"), "1");
  EXPECT_EQ(db().count_live_invites_by("ann"), 1);  // only "odd" is still usable
}

// The two kinds of check treat the boundary differently. With the clock at T and an expiry of T,
// redemption still accepts, since it refuses an expiry before T, while the lookups and the live
// count want one later than T.
TEST_F(InvitesTest, ExpiringThisMillisecondIsRedeemedButNotUsable) {
  ASSERT_TRUE(db().create_invite("edge", "ann", std::nullopt, now(), MemberRole::Owner).ok());
  EXPECT_EQ(db().invite_grants_role("edge"), std::nullopt);
  EXPECT_EQ(db().find_usable_invite(MemberRole::Owner), std::nullopt);
  EXPECT_EQ(db().count_live_invites_by("ann"), 0);
  // Pruning must side with redemption here: if it dropped the row, the next line would get
  // Missing.
  ASSERT_TRUE(db().prune_invites().ok());
  EXPECT_EQ(redeem(db(), "edge"), Redemption(MemberRole::Owner));
}

TEST_F(InvitesTest, GrantsRoleCountsNoUse) {
  ASSERT_TRUE(db().create_invite("c", "server", 2, std::nullopt, MemberRole::Admin).ok());
  EXPECT_EQ(db().invite_grants_role("c"), MemberRole::Admin);
  EXPECT_EQ(db().invite_grants_role("c"), MemberRole::Admin);
  EXPECT_EQ(raw().one("SELECT uses FROM invites"), "0");
}

TEST_F(InvitesTest, DuplicateCodeIsAnError) {
  ASSERT_TRUE(db().create_invite("c", "server", std::nullopt, std::nullopt, MemberRole::Member).ok());
  EXPECT_FALSE(db().create_invite("c", "ann", std::nullopt, std::nullopt, MemberRole::Member).ok());
}

TEST_F(InvitesTest, FindUsableGivesTheOldestOfThatRank) {
  ASSERT_TRUE(db().create_invite("member", "server", std::nullopt, std::nullopt, MemberRole::Member).ok());
  // Stepping the clock gives the invites different creation times, so "oldest" has one answer. The
  // member invite is older than both owner invites and must still be passed over for its rank.
  set_now(now() + 1);
  ASSERT_TRUE(db().create_invite("owner-1", "server", 1, now() + 1000, MemberRole::Owner).ok());
  set_now(now() + 1);
  ASSERT_TRUE(db().create_invite("owner-2", "server", 1, now() + 1000, MemberRole::Owner).ok());
  EXPECT_EQ(db().find_usable_invite(MemberRole::Owner), "owner-1");
  EXPECT_EQ(redeem(db(), "owner-1"), Redemption(MemberRole::Owner));
  // The single use of "owner-1" is spent, so the lookup moves on to the next oldest.
  EXPECT_EQ(db().find_usable_invite(MemberRole::Owner), "owner-2");
  EXPECT_EQ(db().find_usable_invite(MemberRole::Admin), std::nullopt);
}

TEST_F(InvitesTest, PruneDropsExpiredAndOnceOwnedTheOpenOwnerInvites) {
  ASSERT_TRUE(db().create_invite("expired", "ann", std::nullopt, now() - 1, MemberRole::Member).ok());
  ASSERT_TRUE(db().create_invite("owner-open", "server", 1, std::nullopt, MemberRole::Owner).ok());
  ASSERT_TRUE(db().create_invite("owner-week", "server", 1, now() + 1000, MemberRole::Owner).ok());
  ASSERT_TRUE(db().prune_invites().ok());
  // The inner query sorts the codes because group_concat by itself promises no order. No owner
  // exists yet, so both owner invites survive this first prune.
  EXPECT_EQ(raw().one("SELECT group_concat(code) FROM (SELECT code FROM invites ORDER BY code)"), "owner-open,owner-week");
  ASSERT_TRUE(db().upsert_member("ann", "Ann", MemberRole::Owner).ok());
  ASSERT_TRUE(db().prune_invites().ok());
  // Once a member is owner, the owner invite without an expiry goes, and the one that still has
  // 1000 ms to run stays.
  EXPECT_EQ(raw().one("SELECT group_concat(code) FROM invites"), "owner-week");
}

// Two redemptions of a one-use owner invite at once must admit exactly one,
// from two threads on one handle and from two handles (as a subcommand
// beside the server).
TEST_F(InvitesTest, ConcurrentRedemptionsAdmitExactlyOne) {
  auto second = Db::open(file());
  ASSERT_TRUE(second.ok());
  for (int round = 0; round < 40; ++round) {
    const std::string code = "owner-" + std::to_string(round);
    ASSERT_TRUE(db().create_invite(code, "server", 1, std::nullopt, MemberRole::Owner).ok());
    // Even rounds put both threads on one handle; odd rounds give the second thread its own
    // connection to the same file.
    Db& other = round % 2 == 0 ? db() : *second;
    // The placeholder errors make the ok() check below fail if a thread never stores its result.
    Result<Redemption> r1 = make_error("not run"), r2 = make_error("not run");
    // Both threads wait here until the other has arrived, which makes the two calls likely to
    // overlap.
    std::latch start(2);
    std::thread t1([&] {
      start.arrive_and_wait();
      r1 = db().redeem_invite(code);
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      r2 = other.redeem_invite(code);
    });
    // Both joins come before the first ASSERT, since a failed one returns from the test and
    // destroying a joinable thread ends the process.
    t1.join();
    t2.join();
    ASSERT_TRUE(r1.ok() && r2.ok()) << (r1.ok() ? r2.message() : r1.message());
    // Each comparison counts as 0 or 1, so one winner and one refusal add up to 1.
    int admitted = (*r1 == Redemption(MemberRole::Owner)) + (*r2 == Redemption(MemberRole::Owner));
    EXPECT_EQ(admitted, 1) << code;
    EXPECT_EQ(raw().one("SELECT uses FROM invites WHERE code = '" + code + "'"), "1");
  }
}

}  // namespace
}  // namespace tovra::db::testing
