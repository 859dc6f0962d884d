/*
 * Checks role storage by calling the store, and uses a second plain connection to the same file to
 * plant values or read columns as they are stored. Each test gets its own empty database, so an
 * UPDATE without a WHERE touches just the roles that test created. The cases cover choosing a
 * position, turning columns into a record, list order and what a deletion reports.
 */
#include "server/store/tests/store_fixture.h"

namespace tovra::db::testing {
namespace {

using RolesTest = StoreTest;

TEST_F(RolesTest, NewRolesGoBelowTheLowest) {
  auto first = db().create_role("a", 0, 0, false);
  ASSERT_TRUE(first.ok());
  // With no role to go below, the first one gets 0.
  EXPECT_EQ(first->position, 0);
  auto b = db().create_role("b", 0, 0, false);
  auto c = db().create_role("c", 0, 0, false);
  // Positions 3, 0 and -2: the next one gets -3.
  ASSERT_TRUE(db().update_role(RoleDef{first->id, "a", 0, 3, 0, false}).ok());
  ASSERT_TRUE(db().update_role(RoleDef{b->id, "b", 0, 0, 0, false}).ok());
  ASSERT_TRUE(db().update_role(RoleDef{c->id, "c", 0, -2, 0, false}).ok());
  auto d = db().create_role("d", 0, 0, false);
  EXPECT_EQ(d->position, -3);
  // Deleting -3 makes -2 the lowest again, so the next role gets -3 once more: positions come from
  // the rows present, not from a running counter.
  ASSERT_TRUE(db().delete_role(d->id).ok());
  EXPECT_EQ(db().create_role("e", 0, 0, false)->position, -3);
}

TEST_F(RolesTest, CreationRefusesToWrapBelowTheMinimum) {
  auto r = db().create_role("low", 0, 0, false);
  // This is the smallest 32-bit signed value. One less would wrap to the top, so creation must
  // fail and add no row.
  raw().exec("UPDATE roles SET position = -2147483648");
  auto next = db().create_role("lower", 0, 0, false);
  EXPECT_FALSE(next.ok());
  EXPECT_EQ(raw().one("SELECT COUNT(*) FROM roles"), "1");
}

TEST_F(RolesTest, StoredBitsReadBackAsTheRecordSays) {
  const std::uint64_t perms = 0x8000'0000'0000'00FFull;
  auto r = db().create_role("mods", 0xFFFFFF, perms, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(raw().one("SELECT perms FROM roles"), "-9223372036854775553");  // the same 64 bits, signed
  auto found = db().find_role(r->id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (RoleDef{r->id, "mods", 0xFFFFFF, 0, perms, true}));
  raw().exec("UPDATE roles SET color = 4294967301, hoist = 5");  // 2^32 + 5
  // Reading keeps the low 32 bits of the color, and a nonzero hoist such as 5 counts as true.
  EXPECT_EQ(db().find_role(r->id)->color, 5u);
  EXPECT_TRUE(db().find_role(r->id)->hoist);
  raw().exec("UPDATE roles SET position = 2147483648");  // outside 32 bits: hidden
  EXPECT_TRUE(db().list_roles().empty());
  EXPECT_EQ(db().find_role(r->id), std::nullopt);
}

TEST_F(RolesTest, ListByPositionThenId) {
  auto a = db().create_role("a", 0, 0, false);
  auto b = db().create_role("b", 0, 0, false);
  auto c = db().create_role("c", 0, 0, false);
  // Now b and c tie at 1 while a stays at 0. Higher positions list first, and the tie puts b,
  // created earlier, before c.
  raw().exec("UPDATE roles SET position = 1 WHERE name IN ('b', 'c')");
  std::vector<std::int64_t> ids;
  for (auto& r : db().list_roles()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{b->id, c->id, a->id}));
  // Updating an id that no role has succeeds but must not insert one, so three remain.
  EXPECT_TRUE(db().update_role(RoleDef{999, "x", 0, 0, 0, false}).ok());
  EXPECT_EQ(db().list_roles().size(), 3u);
}

TEST_F(RolesTest, DeleteNamesEveryHolder) {
  auto r = db().create_role("a", 0, 0, false);
  auto other = db().create_role("b", 0, 0, false);
  ASSERT_TRUE(db().set_member_roles("ann", {r->id, other->id}).ok());
  ASSERT_TRUE(db().set_member_roles("bob", {r->id}).ok());
  auto holders = db().delete_role(r->id);
  ASSERT_TRUE(holders.ok());
  // The order of the holders is not part of the contract, so they are sorted before comparing.
  std::sort(holders->begin(), holders->end());
  EXPECT_EQ(*holders, (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(db().member_role_ids("ann"), (std::vector<std::int64_t>{other->id}));
  EXPECT_EQ(db().find_role(r->id), std::nullopt);
  // An unknown id is a success with no holders, not an error.
  auto none = db().delete_role(other->id - 100);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tovra::db::testing
