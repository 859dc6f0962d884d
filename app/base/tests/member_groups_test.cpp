// The member list's groups, order, colours and hover texts.
#include "app/base/member_groups.h"

#include <gtest/gtest.h>

#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {

// A color of 0 stands for a role without a colour.
RoleDef role(std::int64_t id, std::string name, std::int32_t position, bool hoist, std::uint32_t color = 0) {
  RoleDef r;
  r.id = id;
  r.name = std::move(name);
  r.position = position;
  r.hoist = hoist;
  r.color = color;
  return r;
}

Member member(std::string id, std::string name, bool online, MemberRole base = MemberRole::Member,
              std::vector<std::int64_t> roles = {}) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  m.online = online;
  m.role = base;
  m.roles = std::move(roles);
  return m;
}

// Roles are sorted as they go in, so cases may list them in any order. Members are keyed by user
// id, and a repeated id would replace the earlier member.
state::ServerState server(std::vector<RoleDef> roles, std::vector<Member> members) {
  state::ServerState s("key", "Club", "");
  s.roles = std::move(roles);
  state::sort_roles(s.roles);
  for (auto& m : members) s.members[m.user_id] = m;
  return s;
}

// "TITLE: a b | TITLE: c" with display names.
std::string layout(const state::ServerState& s) {
  std::string out;
  for (const auto& g : member_groups(s)) {
    if (!out.empty()) out += " | ";
    out += group_header_text(g) + ":";
    // The groups hold pointers to members, so the server state has to outlive them.
    for (const Member* m : g.members) out += " " + m->name;
  }
  return out;
}

TEST(MemberGroups, GroupsAndOrder) {
  // Positions are 5, 3, 4 and 1, and a higher position comes first. Regulars isn't hoisted: it
  // affects the order inside ONLINE but gets no header of its own.
  const RoleDef mods = role(10, "Mods", 5, true), helpers = role(11, "Helpers", 3, true),
                plain = role(12, "Regulars", 4, false), empty = role(13, "Ghosts", 1, true);
  // In the first case Zed leads as owner and Yan follows as admin. Xia comes next through
  // Regulars, then ann, Bob and bob2; an order that minded case would put Bob before ann. In the
  // third case Ada lists Helpers first, yet she appears once, under Mods, because 5 beats 3.
  struct Case {
    const char* name;
    state::ServerState s;
    std::string want;
  } cases[] = {
      {"owner, admins, role position, no role; names ignoring case",
       server({plain},
              {member("u1", "bob2", true), member("u2", "Bob", true), member("u3", "ann", true),
               member("u4", "Zed", true, MemberRole::Owner), member("u5", "Yan", true, MemberRole::Admin),
               member("u6", "Xia", true, MemberRole::Member, {12})}),
       "ONLINE \u2014 6: Zed Yan Xia ann Bob bob2"},
      {"an online admin with a hoisted role goes under it; offline ignores roles",
       server({mods}, {member("a", "Ada", true, MemberRole::Admin, {10}), member("b", "Ben", false, MemberRole::Admin, {10}),
                       member("c", "Cy", true)}),
       "Mods \u2014 1: Ada | ONLINE \u2014 1: Cy | OFFLINE \u2014 1: Ben"},
      {"two hoisted roles: the first in role order only",
       server({helpers, mods}, {member("a", "Ada", true, MemberRole::Member, {11, 10})}), "Mods \u2014 1: Ada"},
      {"a hoisted role with nobody online has no header",
       server({empty}, {member("a", "Ada", false, MemberRole::Member, {13})}), "OFFLINE \u2014 1: Ada"},
      {"no members, no groups", server({mods}, {}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.s), c.want) << c.name;
}

TEST(MemberGroups, NameColours) {
  const RoleDef high = role(1, "High", 9, false, 0), red = role(2, "Red", 5, false, 0xff0000),
                blue = role(3, "Blue", 2, false, 0x0000ff);
  // No members are needed here, since name_colour takes the member separately and uses the server
  // for its roles.
  const auto s = server({high, red, blue}, {});
  struct Case {
    Member m;
    std::uint32_t want;
  } cases[] = {
      {member("a", "a", true, MemberRole::Member, {1, 3, 2}), 0xff0000},  // first coloured in role order
      {member("b", "b", true, MemberRole::Member, {1}), kMemberName},
      {member("c", "c", true, MemberRole::Admin, {1}), kAdminName},
      {member("d", "d", true, MemberRole::Owner), kOwnerName},
      {member("e", "e", true, MemberRole::Owner, {3}), 0x0000ff},
  };
  // For roles {1, 3, 2}, High comes first at position 9 but has no colour, so Red at 5 wins over
  // Blue at 2. Only without a coloured role does the base role decide: the owner holding Blue is
  // drawn blue, not in kOwnerName.
  for (const auto& c : cases) EXPECT_EQ(name_colour(s, c.m), c.want) << c.m.user_id;
}

TEST(MemberGroups, TooltipAndDimming) {
  // Ada's roles are given as 2, 1 and shown as Mods, Art, so the tooltip follows role order and
  // not the member's own list.
  const auto s = server({role(1, "Mods", 5, true), role(2, "Art", 3, false)},
                        {member("u-ada", "Ada", true, MemberRole::Member, {2, 1}), member("u-bo", "Bo", true)});
  EXPECT_EQ(member_tooltip(s, s.members.at("u-ada")),
            "Ada\nSafety code: " + crypto::safety_code(std::string_view("u-ada")) + "\nRoles: Mods, Art");
  // Without roles the whole Roles line is left out, along with its line break.
  EXPECT_EQ(member_tooltip(s, s.members.at("u-bo")), "Bo\nSafety code: " + crypto::safety_code(std::string_view("u-bo")));
  // The values fit a factor of 0.45 with rounding: 255 gives 114.75 and so 115, 238 gives 107.1
  // and so 107.
  EXPECT_EQ(dim_channel(255), 115);
  EXPECT_EQ(dim_channel(0xee), 107);
  EXPECT_EQ(dim_channel(0), 0);
}

}  // namespace
}  // namespace tovra::app
