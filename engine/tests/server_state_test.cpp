/*
 * Checks the client's in-memory record of one server: how members are named, coloured, ranked and
 * permitted, which texts count as mentions, and how conversations and messages stay in order.
 * Small builders make members, roles, conversations and messages, and server() puts members and
 * roles together into a populated record. The tests touch no network or disk: they fill the
 * record's fields directly and then ask it questions. Each test, and each permission case, builds
 * its own record, so changes made in one do not reach another.
 */
#include "engine/state/server_state.h"

#include <gtest/gtest.h>

#include "engine/state/mentions.h"

namespace tovra::state {
namespace {

const std::string kMe = "MEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEMEM";  // 43 characters
const std::string kBob = "BOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOBOB";
const std::string kAdmin = "ADADADADADADADADADADADADADADADADADADADADADA";
const std::string kOwner = "OWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWOWO";

Member member(const std::string& id, const std::string& name, MemberRole role = MemberRole::Member,
              std::vector<std::int64_t> roles = {}) {
  Member m;
  m.user_id = id;
  m.name = name;
  m.role = role;
  m.roles = std::move(roles);
  return m;
}

// A colour of 0 stands for "no colour": member_color passes over such a role and goes on to the
// next one held.
RoleDef role(std::int64_t id, const std::string& name, std::int32_t position, std::uint64_t perms,
             std::uint32_t color = 0) {
  RoleDef r;
  r.id = id;
  r.name = name;
  r.position = position;
  r.perms = perms;
  r.color = color;
  return r;
}

// A server with three roles in the server's order (position descending) and
// a few members; the own user holds `my_roles`.
ServerState server(std::vector<std::int64_t> my_roles, MemberRole my_role = MemberRole::Member) {
  ServerState s("key", "Server", "host:7766");
  // The list is assigned directly, so this literal must itself keep the descending positions 30,
  // 20, 10; member_color depends on that order. The permission masks do not overlap: Mods 0x50,
  // Crew 0x01, Fans 0x80.
  s.roles = {role(3, "Mods", 30, 0x10 | 0x40, 0), role(2, "Crew", 20, 0x01, 0xFF0000),
             role(1, "Fans", 10, 0x80, 0x00FF00)};
  s.me = member(kMe, "alice", my_role, my_roles);
  // The own member now exists twice, as `me` and as an entry in `members`. They are separate
  // copies, so a test that renames the own user changes both.
  s.members.emplace(kMe, *s.me);
  // Bob's role ids are in the opposite order to the role list, so a colour lookup that followed
  // the member's own order would give Fans instead of Crew.
  s.members.emplace(kBob, member(kBob, "bob", MemberRole::Member, {1, 2}));
  s.members.emplace(kAdmin, member(kAdmin, "", MemberRole::Admin));
  // Role 99 is not in the role list. The owner's rank and permissions must come from MemberRole
  // and not from the roles held.
  s.members.emplace(kOwner, member(kOwner, "Olga", MemberRole::Owner, {99}));
  return s;
}

TEST(ServerState, NewRecordIsConnectingAndEmpty) {
  ServerState s("k", "n", "h:1");
  EXPECT_EQ(s.key, "k");
  EXPECT_EQ(s.address, "h:1");
  EXPECT_EQ(s.status, ConnStatus::connecting());
  EXPECT_FALSE(s.me);
  EXPECT_TRUE(s.channels.empty() && s.roles.empty() && s.members.empty() && s.views.empty());
  EXPECT_EQ(s.info, ServerInfo{});
}

TEST(ServerState, DisplayName) {
  ServerState s = server({});
  EXPECT_EQ(s.display_name(kBob), "bob");
  EXPECT_EQ(s.display_name(kAdmin), "user-ADADAD");          // a member without a name
  EXPECT_EQ(s.display_name("XYZXYZXYZXYZXYZXYZXYZXYZXYZXYZXYZXYZXYZXYZX"), "user-XYZXYZ");
  EXPECT_EQ(s.display_name("ab"), "user-ab");
  // Seven two-byte characters go in and six come out, which is 12 bytes. A cut after six bytes
  // would leave only three.
  EXPECT_EQ(s.display_name("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "user-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // characters, not bytes
}

TEST(ServerState, MemberColorTakesTheFirstColouredHeldRole) {
  ServerState s = server({3, 1});
  EXPECT_EQ(s.member_color(kBob), 0xFF0000u);   // Crew comes before Fans
  EXPECT_EQ(s.member_color(kMe), 0x00FF00u);    // Mods has no colour
  EXPECT_EQ(s.member_color(kAdmin), std::nullopt);
  EXPECT_EQ(s.member_color("nobody"), std::nullopt);
}

TEST(ServerState, PermissionsAndRanks) {
  ServerState s = server({3});
  EXPECT_EQ(s.member_permissions("nobody"), Permissions::None);
  EXPECT_EQ(s.member_permissions(kAdmin), Permissions::All);
  EXPECT_EQ(s.member_permissions(kOwner), Permissions::All);
  // Bob holds Fans and Crew, so his permissions are the union of both masks: 0x80 | 0x01 = 0x81.
  EXPECT_EQ(s.member_permissions(kBob), Permissions::MANAGE_CHANNELS | Permissions::MANAGE_EMOJI);

  EXPECT_EQ(s.rank_of(kOwner), kOwnerRank);
  EXPECT_EQ(s.rank_of(kAdmin), kAdminRank);
  EXPECT_EQ(s.rank_of(kAdmin) + 1, s.rank_of(kOwner));
  // Role positions are 32-bit, so a rank above that range means no role, however high, can equal
  // or pass an admin.
  EXPECT_GT(s.rank_of(kAdmin), std::numeric_limits<std::int32_t>::max());
  // The highest position held decides: Bob has 10 and 20, which gives 20.
  EXPECT_EQ(s.rank_of(kBob), 20);
  EXPECT_EQ(s.rank_of(kMe), 30);
  EXPECT_EQ(s.rank_of("nobody"), kNoRank);
  s.members[kBob].roles = {42};  // a role the list does not hold
  EXPECT_EQ(s.rank_of(kBob), kNoRank);
}

TEST(ServerState, HasPermission) {
  struct Case {
    const char* what;
    std::optional<MemberRole> role;  // none: no own membership
    std::vector<std::int64_t> roles;
    std::uint64_t mask;
    bool want;
  };
  // A mask passes only when all its bits are held. Mods (0x50) covers 0x50, Crew and Fans together
  // cover 0x81, but 0x11 fails for Mods because 0x01 is missing. Admins and owners hold the eight
  // known bits and no more, so 255 passes and 256 does not. An empty mask asks for nothing and
  // passes even without a membership.
  const Case cases[] = {
      {"empty mask without membership", std::nullopt, {}, 0, true},
      {"any bit without membership", std::nullopt, {}, 0x01, false},
      {"admin, every bit", MemberRole::Admin, {}, 0xFF, true},
      {"admin, mask 256", MemberRole::Admin, {}, 256, false},
      {"owner, mask 255", MemberRole::Owner, {}, 255, true},
      {"role bits held", MemberRole::Member, {3}, 0x50, true},
      {"bits of two roles", MemberRole::Member, {2, 1}, 0x81, true},
      {"one bit missing", MemberRole::Member, {3}, 0x11, false},
      {"no roles", MemberRole::Member, {}, 0x10, false},
      {"no roles, empty mask", MemberRole::Member, {}, 0, true},
  };
  for (const Case& c : cases) {
    ServerState s = server(c.roles, c.role.value_or(MemberRole::Member));
    // server() always fills `me`, so a case without membership has to clear it afterwards; the
    // entry in `members` stays.
    if (!c.role) s.me.reset();
    EXPECT_EQ(s.has_permission(c.mask), c.want) << c.what;
  }
}

TEST(ServerState, CanManageRole) {
  // These three roles are not in the server's list: the answer depends on the position carried by
  // the role passed in.
  const RoleDef low = role(9, "Low", 5, 0);
  const RoleDef high = role(8, "High", 40, 0);
  const RoleDef same = role(7, "Same", 30, 0);
  ServerState none = server({});
  none.me.reset();
  EXPECT_FALSE(none.can_manage_role(low));
  // The admin holds no roles here, yet manages a role at position 40, because the rank comes from
  // MemberRole.
  EXPECT_TRUE(server({}, MemberRole::Admin).can_manage_role(high));
  EXPECT_TRUE(server({}, MemberRole::Owner).can_manage_role(high));
  EXPECT_TRUE(server({3}).can_manage_role(low));     // MANAGE_ROLES, rank 30
  EXPECT_FALSE(server({3}).can_manage_role(same));   // not strictly above
  EXPECT_FALSE(server({3}).can_manage_role(high));
  EXPECT_FALSE(server({2}).can_manage_role(low));    // rank 20 but no MANAGE_ROLES
}

TEST(Mentions, MentionsName) {
  struct Case {
    const char* text;
    const char* name;
    bool want;
  };
  // A match needs a boundary on both sides of "@name". Letters, digits and the underscore break
  // it, also outside ASCII, and so does a second @ in front. A failed spot does not end the
  // search. An empty name matches nothing, and a name with a space is matched whole, so the text
  // cannot simply be split into words.
  const Case cases[] = {
      {"hi @alice!", "alice", true},
      {"@alice", "alice", true},
      {"x@alice", "alice", false},
      {"@alice_", "alice", false},
      {"@alicex", "alice", false},
      {"@alice2", "alice", false},
      {"(@alice)", "alice", true},
      {"[@alice] {@alice}", "alice", true},
      {"x@alice @alice.", "alice", true},  // a later occurrence counts
      {"a\xe3\x80\x80@alice", "alice", true},     // ideographic space before
      {"@alice\xc3\xa9", "alice", false},         // a letter after
      {"@alice\xe2\x80\x94", "alice", true},      // a dash after
      {"@alice\xd9\xa3", "alice", false},         // an Arabic-Indic digit after
      {"\xc3\xa9@alice", "alice", false},         // a letter before
      {"@al", "alice", false},
      {"@alice", "", false},
      {"@@alice", "alice", false},
      {"@ann smith!", "ann smith", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mentions_name(c.text, c.name), c.want) << c.text << " / " << c.name;
}

TEST(Mentions, MentionsMe) {
  ServerState s = server({2});
  s.members[kMe].name = "Alice";
  s.me->name = "Alice";
  struct Case {
    const std::string* author;
    const char* text;
    bool want;
  };
  // The own member holds only Crew. For @everyone and @here the author's permissions count, not
  // the reader's. The last row fails because the own name is still Alice; a similar text matches
  // below, after the rename.
  const Case cases[] = {
      {&kBob, "hey @ALICE!", true},
      {&kBob, "hey @alice_", false},
      {&kBob, "hey@alice", false},
      {&kBob, "(@aLiCe)", true},
      {&kBob, "calling @crew now", true},   // a role the own member holds
      {&kBob, "calling @mods now", false},  // one it does not hold
      {&kBob, "@everyone look", false},     // Bob lacks MENTION_EVERYONE
      {&kAdmin, "@everyone look", true},
      {&kAdmin, "@here look", true},
      {&kOwner, "@HERE", true},
      {&kAdmin, "everyone look", false},
      {&kMe, "@alice @everyone", false},    // the own messages never mention
      {&kBob, "@\xc3\x89MILE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.mentions_me(*c.author, c.text), c.want) << c.text;

  // A role with MENTION_EVERYONE lets its members use @everyone.
  s.members[kBob].roles = {3};
  EXPECT_TRUE(s.mentions_me(kBob, "@everyone"));
  // Non-ASCII names compare case-blind too.
  s.me->name = s.members[kMe].name = "\xc3\x89mile";
  EXPECT_TRUE(s.mentions_me(kBob, "hi @\xc3\x89MILE"));
  s.me.reset();
  EXPECT_FALSE(s.mentions_me(kBob, "@alice"));
}

TEST(Mentions, LowerCase) {
  EXPECT_EQ(lower_case("Hello @ALICE"), "hello @alice");
  EXPECT_EQ(lower_case("\xc3\x89MILE"), "\xc3\xa9mile");                              // É
  EXPECT_EQ(lower_case("\xce\xa3\xce\x91\xce\xa3 x"), "\xcf\x83\xce\xb1\xcf\x82 x");  // final sigma
  // The literals are split because a hex escape takes every hex digit that follows: "\xffB" would
  // be read as one escape.
  EXPECT_EQ(lower_case("A\xff" "B"), "a\xff" "b");                                     // a stray byte stays
}

TEST(ServerState, ContainsText) {
  const std::vector<std::string> features = {"backup", "roles"};
  EXPECT_TRUE(contains_text(features, "roles"));
  EXPECT_FALSE(contains_text(features, "Roles"));
  EXPECT_FALSE(contains_text(features, "role"));
  EXPECT_FALSE(contains_text({}, ""));
}

Dm dm(std::int64_t id, const std::string& with, std::optional<std::int64_t> last, std::optional<std::string> from = {}) {
  return Dm{id, with, last, std::move(from)};
}

std::vector<std::int64_t> ids(const ServerState& s) {
  std::vector<std::int64_t> out;
  for (const Dm& d : s.dms) out.push_back(d.id);
  return out;
}

TEST(ServerState, UpsertDm) {
  ServerState s("k", "n", "");
  s.upsert_dm(dm(1, "a", std::nullopt));
  s.upsert_dm(dm(2, "b", 50));
  s.upsert_dm(dm(3, "c", std::nullopt));
  s.upsert_dm(dm(4, "d", 70));
  s.upsert_dm(dm(5, "e", 50));
  // The newest last message comes first, and conversations without one go last. Ties go to the
  // higher id: 5 before 2 (both 50), and 3 before 1 (both none).
  EXPECT_EQ(ids(s), (std::vector<std::int64_t>{4, 5, 2, 3, 1}));

  // An older last message does not win, but the other fields are replaced.
  s.upsert_dm(dm(4, "d2", 10, "x"));
  EXPECT_EQ(s.dms[0].with, "d2");
  EXPECT_EQ(s.dms[0].last_message, 70);
  EXPECT_EQ(s.dms[0].last_from, "x");
  // An absent one is the oldest; a newer one moves the conversation up.
  s.upsert_dm(dm(2, "b", std::nullopt));
  // Index 2 is still conversation 2: it kept its 50, so it did not sink to the ones without
  // messages.
  EXPECT_EQ(s.dms[2].last_message, 50);
  s.upsert_dm(dm(1, "a", 90, "a"));
  EXPECT_EQ(ids(s), (std::vector<std::int64_t>{1, 4, 5, 2, 3}));
  EXPECT_EQ(s.dms.size(), 5u);
}

Message msg(std::int64_t id, const std::string& content = "") {
  Message m;
  m.id = id;
  m.content = content;
  return m;
}

TEST(MessageList, KeepsIdsSortedAndUnique) {
  MessageList list;
  // Eight upserts leave seven messages, because 3 comes twice. The negative id sorts like any
  // other number.
  for (std::int64_t id : {5, 1, 9, 3, 7, 3, 11, -2}) list.upsert(msg(id, "v" + std::to_string(id)));
  std::vector<std::int64_t> got;
  for (const Message& m : list) got.push_back(m.id);
  EXPECT_EQ(got, (std::vector<std::int64_t>{-2, 1, 3, 5, 7, 9, 11}));

  list.upsert(msg(7, "edited"));
  ASSERT_NE(list.find(7), nullptr);
  EXPECT_EQ(list.find(7)->content, "edited");
  EXPECT_EQ(list.size(), 7u);
  // 4 falls in a gap and 12 lies past the end; a lookup must not return the nearest neighbour for
  // either.
  EXPECT_EQ(list.find(4), nullptr);
  EXPECT_EQ(list.find(12), nullptr);

  EXPECT_TRUE(list.remove(1));
  EXPECT_FALSE(list.remove(1));
  EXPECT_FALSE(list.remove(100));
  EXPECT_EQ(list.oldest_id(), -2);
  EXPECT_EQ(list.newest_id(), 11);
  ASSERT_NE(list.find(3), nullptr);
  EXPECT_EQ(list.find(3)->content, "v3");
}

TEST(MessageList, MergesAPage) {
  MessageList list;
  list.merge({msg(30, "a"), msg(10, "b"), msg(10, "c")});  // into an empty list; the last of equal ids wins
  // The page is unsorted, reaches past both ends of the list, repeats 2 and overlaps at 30. Its
  // five distinct ids add four messages to the two held, which makes six; on a clash the page's
  // copy replaces the held one.
  list.merge({msg(12, "x"), msg(2, "y"), msg(40, "z"), msg(30, "new"), msg(1, "w"), msg(2, "y2")});
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const Message& m : list) got.emplace_back(m.id, m.content);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{
                     {1, "w"}, {2, "y2"}, {10, "c"}, {12, "x"}, {30, "new"}, {40, "z"}}));
  list.merge({});
  EXPECT_EQ(list.size(), 6u);
}

TEST(ServerState, NewestMessageId) {
  ServerState s("k", "n", "");
  EXPECT_EQ(s.newest_message_id(1), std::nullopt);
  // Asking for a view creates it, but an empty view still has no newest message.
  s.view(1);
  EXPECT_EQ(s.newest_message_id(1), std::nullopt);
  s.view(1).messages.upsert(msg(40));
  // 12 arrives after 40, yet 40 remains the newest: the highest id counts, not the latest arrival.
  s.view(1).messages.upsert(msg(12));
  EXPECT_EQ(s.newest_message_id(1), 40);
  EXPECT_EQ(s.newest_message_id(2), std::nullopt);
}

}  // namespace
}  // namespace tovra::state
