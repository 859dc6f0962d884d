/*
 * Checks the member rows behind joining, renaming, ranks, role sets, kicks and bans, and the
 * members list built from them. Tests change state through the store handle and confirm it with
 * raw SQL, often after moving the clock so that a kept timestamp differs from a new one. A ban
 * keeps a row that blocks readmission, while a kick deletes it. The list is also compared with the
 * one a newly opened handle reads, since the first handle keeps its list between reads.
 */
#include <functional>
#include <utility>

#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using MembersTest = StoreTest;

TEST_F(MembersTest, BanningUnknownIdWritesStubAndBlocksAdmission) {
  ASSERT_TRUE(db().remove_member("ghost", true).ok());
  // The stub has an empty name, rank 0, the ban flag, the current time as joined_at and 0 as
  // last_seen. It exists to hold the ban, so the members list below leaves it out.
  EXPECT_EQ(raw().rows("SELECT name, role, banned, joined_at, last_seen, avatar FROM users WHERE id = 'ghost'"),
            (std::vector<std::vector<std::string>>{{"", "0", "1", std::to_string(now()), "0", "NULL"}}));
  EXPECT_TRUE(db().load_members().empty());
  // Comparing whole dumps proves that the refused upsert changed nothing, not just that the name
  // and rank stayed.
  const std::string before = raw().dump();
  auto up = db().upsert_member("ghost", "Ghost", MemberRole::Owner);
  ASSERT_TRUE(up.ok());
  // Refusing a banned id is a normal outcome: the result is ok and holds false, so callers must
  // look at the value as well as at ok().
  EXPECT_FALSE(*up);
  EXPECT_EQ(raw().dump(), before);
  auto u = db().get_user("ghost");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->banned);
}

TEST_F(MembersTest, BanKeepsProfileAndRemovesRolesAndInvites) {
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Admin).ok());
  ASSERT_TRUE(db().set_avatar("bob", "f1").ok());
  ASSERT_TRUE(db().set_member_roles("bob", {3, 1}).ok());
  ASSERT_TRUE(db().create_invite("c1", "bob", std::nullopt, std::nullopt, MemberRole::Member).ok());
  const std::int64_t joined = now();
  // The clock moves on so that a ban which rewrote joined_at would show up in the comparison
  // below.
  set_now(now() + 1000);
  ASSERT_TRUE(db().remove_member("bob", true).ok());
  auto u = db().get_user("bob");
  ASSERT_TRUE(u.has_value());
  // Name, avatar and join time outlive the ban, but the rank drops from Admin to Member.
  EXPECT_EQ(*u, (StoredUser{"Bob", "f1", joined, true, MemberRole::Member}));
  EXPECT_TRUE(db().member_role_ids("bob").empty());
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM invites"), "0");
  // A size of zero shows that removing a member also truncated the write-ahead log, so the removed
  // rows do not linger there.
  EXPECT_EQ(std::filesystem::file_size(file().string() + "-wal"), 0u);
}

TEST_F(MembersTest, KickDeletesRowAndAllowsReadmission) {
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Member).ok());
  ASSERT_TRUE(db().set_member_roles("bob", {1}).ok());
  ASSERT_TRUE(db().remove_member("bob", false).ok());
  EXPECT_EQ(db().get_user("bob"), std::nullopt);
  EXPECT_TRUE(db().member_role_ids("bob").empty());
  ASSERT_TRUE(db().remove_member("nobody", false).ok());  // no row: still fine
  auto again = db().upsert_member("bob", "Bob", MemberRole::Member);
  ASSERT_TRUE(again.ok());
  // True means admitted: a kick leaves no row behind that could refuse the id.
  EXPECT_TRUE(*again);
}

TEST_F(MembersTest, UpsertReplacesNameRoleJoinedKeepsLastSeenAndAvatar) {
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Member).ok());
  ASSERT_TRUE(db().set_avatar("bob", "pic").ok());
  // Saved before the clock moves, to show that joining again resets joined_at and leaves last_seen
  // alone.
  const std::string last_seen = raw().one("SELECT last_seen FROM users WHERE id = 'bob'");
  set_now(now() + 5000);
  auto up = db().upsert_member("bob", "Robert", MemberRole::Admin);
  ASSERT_TRUE(up.ok());
  EXPECT_TRUE(*up);
  EXPECT_EQ(*db().get_user("bob"), (StoredUser{"Robert", "pic", now(), false, MemberRole::Admin}));
  EXPECT_EQ(raw().one("SELECT last_seen FROM users WHERE id = 'bob'"), last_seen);
}

TEST_F(MembersTest, RenameSetsLastSeen) {
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Member).ok());
  set_now(now() + 7);
  ASSERT_TRUE(db().rename_user("bob", "Bobby").ok());
  EXPECT_EQ(raw().one("SELECT name || ',' || last_seen FROM users WHERE id = 'bob'"), "Bobby," + std::to_string(now()));
  // Renaming an unknown id matches no row and still counts as success.
  EXPECT_TRUE(db().rename_user("nobody", "x").ok());
}

TEST_F(MembersTest, SetAvatarReturnsPrevious) {
  // There are two layers here: the outer result tells whether the store worked, the inner optional
  // holds the previous avatar. For an unknown id the call succeeds, gives no previous avatar and,
  // as the count below shows, creates no row.
  auto none = db().set_avatar("nobody", "f1");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM users"), "0");
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Member).ok());
  EXPECT_EQ(*db().set_avatar("bob", "f1"), std::nullopt);
  EXPECT_EQ(*db().set_avatar("bob", "f2"), "f1");
  // Passing nullopt clears the avatar and still hands back the one it replaced.
  EXPECT_EQ(*db().set_avatar("bob", std::nullopt), "f2");
  EXPECT_EQ(db().get_user("bob")->avatar, std::nullopt);
}

TEST_F(MembersTest, StoredRankOutsideKnownValuesReadsAsMember) {
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Owner).ok());
  // The API takes a MemberRole, so raw SQL plants the out-of-range rank. Both the single read and
  // the list must fall back to Member, the lowest reading, even though the row was written as
  // Owner.
  raw().exec("UPDATE users SET role = 7 WHERE id = 'bob'");
  EXPECT_EQ(db().get_user("bob")->role, MemberRole::Member);
  EXPECT_EQ(db().load_members().at(0).role, MemberRole::Member);
}

TEST_F(MembersTest, RoleSetReplacementAndDuplicates) {
  // The repeated 5 is stored once and ids come back ascending, so {5, 2, 5} reads as {2, 5}. No
  // user row for "bob" is needed.
  ASSERT_TRUE(db().set_member_roles("bob", {5, 2, 5}).ok());
  EXPECT_EQ(db().member_role_ids("bob"), (std::vector<std::int64_t>{2, 5}));
  ASSERT_TRUE(db().set_member_roles("bob", {}).ok());
  EXPECT_TRUE(db().member_role_ids("bob").empty());
}

TEST_F(MembersTest, RoleSetFailureMidwayKeepsOldSet) {
  ASSERT_TRUE(db().set_member_roles("bob", {1, 2}).ok());
  // The trigger refuses role 9, so replacing the set with {3, 9} fails partway. The old set must
  // then come back whole, which needs the delete and the inserts in one transaction.
  raw().exec("CREATE TRIGGER no_nine BEFORE INSERT ON member_roles WHEN NEW.role_id = 9 "
             "BEGIN SELECT RAISE(ABORT, 'no nine'); END");
  auto r = db().set_member_roles("bob", {3, 9});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no nine");
  EXPECT_EQ(db().member_role_ids("bob"), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(MembersTest, LoadMembersOrderRolesAndUnreadableRows) {
  ASSERT_TRUE(db().upsert_member("carol", "Carol", MemberRole::Member).ok());
  // Carol joins first and Ann a millisecond later, so the expected order follows join time and not
  // id or name.
  set_now(now() + 1);
  ASSERT_TRUE(db().upsert_member("ann", "Ann", MemberRole::Owner).ok());
  set_now(now() + 1);
  ASSERT_TRUE(db().upsert_member("bad", "Bad", MemberRole::Member).ok());
  raw().exec("UPDATE users SET name = X'414243' WHERE id = 'bad'");  // a blob is no text
  ASSERT_TRUE(db().set_member_roles("ann", {9, 4}).ok());  // 9 names no role: still listed
  ASSERT_TRUE(db().remove_member("dan", true).ok());
  auto members = db().load_members();
  // Four rows exist, but "bad" has a name that cannot be read as text and "dan" is banned, which
  // leaves two.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].user_id, "carol");
  EXPECT_TRUE(members[0].roles.empty());
  // Ann joined one step before the current clock, hence now() - 1, and her roles {9, 4} come back
  // sorted.
  EXPECT_EQ(members[1], (Member{"ann", "Ann", MemberRole::Owner, false, now() - 1, {4, 9}, std::nullopt}));
}

// The members list is kept between reads; after every kind of change it
// must read as a connection without a kept list reads it.
TEST_F(MembersTest, KeptMembersListFollowsEveryChange) {
  ASSERT_TRUE(db().upsert_member("ann", "Ann", MemberRole::Owner).ok());
  ASSERT_TRUE(db().upsert_member("bob", "Bob", MemberRole::Member).ok());
  auto role = db().create_role("mods", 0, 0, false);
  ASSERT_TRUE(role.ok());
  const std::int64_t mods = role->id;
  // The order matters, because steps build on what earlier ones left: the same-name rename repeats
  // the first, "role deleted" needs the set given before it, and the kick needs the join. A failed
  // ASSERT in a lambda leaves just that lambda, so the comparison in the loop still runs.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"rename", [&] { ASSERT_TRUE(db().rename_user("bob", "Bobby").ok()); }},
      {"same name", [&] { ASSERT_TRUE(db().rename_user("bob", "Bobby").ok()); }},
      {"rename of an unreadable row",
       [&] {
         // Loading here makes the kept list one without bob, since his name is unreadable. The
         // rename repairs the row, so it has to bring him back into the list, not merely edit an
         // entry.
         raw().exec("UPDATE users SET name = X'41' WHERE id = 'bob'");
         (void)db().load_members();
         ASSERT_TRUE(db().rename_user("bob", "Bob").ok());
       }},
      {"avatar", [&] { ASSERT_TRUE(db().set_avatar("bob", "f1").ok()); }},
      {"rank", [&] { ASSERT_TRUE(db().set_user_role("bob", MemberRole::Admin).ok()); }},
      {"role set", [&] { ASSERT_TRUE(db().set_member_roles("bob", {mods}).ok()); }},
      {"role deleted", [&] { ASSERT_TRUE(db().delete_role(mods).ok()); }},
      {"join", [&] { ASSERT_TRUE(db().upsert_member("cat", "Cat", MemberRole::Member).ok()); }},
      {"kick", [&] { ASSERT_TRUE(db().remove_member("cat", false).ok()); }},
      {"ban", [&] { ASSERT_TRUE(db().remove_member("bob", true).ok()); }},
      {"another connection", [&] { raw().exec("UPDATE users SET name = 'Annie' WHERE id = 'ann'"); }},
  };
  for (const auto& [what, change] : changes) {
    (void)db().load_members();
    // The list was loaded just before, so a change that failed to refresh it would leave stale
    // data for the comparison to catch.
    change();
    // A new handle starts with no kept list and therefore shows what the file really holds.
    auto other = Db::open(file());
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(db().load_members(), other->load_members()) << what;
  }
  // Comparing pointers, not contents, proves that the second call reused the list.
  EXPECT_EQ(db().members().get(), db().members().get());  // unchanged: one read, shared

  // A list handed out before a rename stays as it was.
  const auto before = db().members();
  // The rename must produce a new list instead of editing the shared one, or callers still holding
  // the old one would see it change under them.
  ASSERT_TRUE(db().rename_user("ann", "Ann B").ok());
  EXPECT_EQ(before->at(0).name, "Annie");
  EXPECT_EQ(db().load_members().at(0).name, "Ann B");
}

TEST_F(MembersTest, HasOwnerIgnoresBannedAndReportsFailures) {
  auto none = db().has_owner();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  ASSERT_TRUE(db().upsert_member("ann", "Ann", MemberRole::Owner).ok());
  EXPECT_TRUE(*db().has_owner());
  // The ban keeps Ann's row, so this shows that a banned former owner no longer counts.
  ASSERT_TRUE(db().remove_member("ann", true).ok());
  EXPECT_FALSE(*db().has_owner());
  raw().exec("DROP TABLE users");
  EXPECT_FALSE(db().has_owner().ok());  // a failed read is never "no owner"
}

}  // namespace
}  // namespace tovra::db::testing
