// Mentions: the typed query, the candidate rows, completion, the names list
// and how far a mention in a message reaches; replacing character ranges.
#include "app/text/mentions.h"

#include <gtest/gtest.h>

#include "app/base/char_range.h"
#include "proto/permissions.h"

namespace tovra::test {
namespace {

using chat::MentionQuery;

Member member(std::string id, std::string name, bool online, MemberRole role = MemberRole::Member,
              std::vector<std::int64_t> roles = {}) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  m.online = online;
  m.role = role;
  m.roles = std::move(roles);
  return m;
}

// A server with members of every kind and two roles; the own user is "me".
state::ServerState server(MemberRole own_role = MemberRole::Member, std::vector<std::int64_t> own_roles = {}) {
  state::ServerState s("key", "Server", "");
  for (Member m : {member("u1", "alice", true), member("u2", "Bob", false, MemberRole::Admin),
                   member("u3", "bobby", true, MemberRole::Member, {10}), member("u4", "Carol", false, MemberRole::Owner),
                   member("u5", "Álvaro", true), member("me", "Me Myself", true, own_role, own_roles)})
    s.members[m.user_id] = m;
  s.roles = {RoleDef{10, "Booster", 0x11aa22, 2, 0, false}, RoleDef{11, "admins", 0, 1, 0x40, false}};
  s.me = s.members["me"];
  return s;
}

TEST(MentionQuery, FindsTheTypedMention) {
  const std::string q32(32, 'a'), q33(33, 'a');
  struct Case {
    std::string draft;
    std::optional<MentionQuery> want;
  } cases[] = {
      {"", std::nullopt},
      {"no mention", std::nullopt},
      {"@", MentionQuery{0, ""}},
      {"hi @", MentionQuery{3, ""}},
      {"hi @Bo", MentionQuery{3, "bo"}},
      {"hi\t@X", MentionQuery{3, "x"}},
      {"hi\n@x", MentionQuery{3, "x"}},
      {"hi\xE3\x80\x80@x", MentionQuery{5, "x"}},  // ideographic space
      {"hi\xC2\xA0@x", MentionQuery{4, "x"}},      // no-break space
      {"mail me@host", std::nullopt},              // inside a word
      {"a1@x", std::nullopt},
      {"@bob\nmore", std::nullopt},                // a line break ends it
      {"@" + q32, MentionQuery{0, q32}},
      {"@" + q33, std::nullopt},
      {"@bob smith", MentionQuery{0, "bob smith"}},  // one space inside is kept
      {"@bob ", MentionQuery{0, "bob "}},
      {"@bob  ", std::nullopt},                    // two spaces end it
      {"@a @b", MentionQuery{3, "b"}},             // the last "@" counts
      {"@a b@c", std::nullopt},
      {"@ÁLVARO", MentionQuery{0, "álvaro"}},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::mention_query(c.draft), c.want) << c.draft;
}

std::vector<std::string> inserts(const std::vector<chat::Suggestion>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.insert);
  return out;
}

TEST(MentionSuggestions, EmptyQueryListsEveryoneCutToEight) {
  // Members online first, each group by lower-cased name; then roles; then
  // the group mentions for an admin; eight rows at most.
  const auto rows = chat::mention_suggestions(server(MemberRole::Admin), "hey @");
  EXPECT_EQ(inserts(rows), (std::vector<std::string>{"alice", "bobby", "Me Myself", "Álvaro", "Bob", "Carol",
                                                      "Booster", "admins"}));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].label, "alice");
  EXPECT_EQ(rows[0].detail, "online");
  EXPECT_EQ(rows[0].user, "u1");
  EXPECT_FALSE(rows[0].glyph);
  EXPECT_EQ(rows[0].colour, 0xeee6dfu);
  EXPECT_EQ(rows[1].colour, 0x11aa22u);  // bobby's coloured role
  EXPECT_EQ(rows[4].detail, "");
  EXPECT_EQ(rows[4].colour, 0xec8f63u);  // an admin without coloured role
  EXPECT_EQ(rows[5].colour, 0xf5b041u);  // the owner
  EXPECT_EQ(rows[6].label, "@Booster");
  EXPECT_EQ(rows[6].detail, "role");
  EXPECT_FALSE(rows[6].user);
  EXPECT_EQ(rows[7].colour, 0xeee6dfu);  // a role without colour
}

TEST(MentionSuggestions, GroupMentionsNeedTheRight) {
  struct Case {
    MemberRole role;
    std::vector<std::int64_t> roles;
    std::string draft;
    std::vector<std::string> want;
  } cases[] = {
      {MemberRole::Member, {}, "@e", {}},
      {MemberRole::Member, {}, "@h", {}},
      {MemberRole::Member, {10}, "@e", {}},  // a role without bit 0x40
      {MemberRole::Member, {11}, "@e", {"everyone"}},
      {MemberRole::Admin, {}, "@e", {"everyone"}},
      {MemberRole::Owner, {}, "@HE", {"here"}},
      {MemberRole::Owner, {}, "@bo", {"bobby", "Bob", "Booster"}},
  };
  for (const Case& c : cases) {
    const auto rows = chat::mention_suggestions(server(c.role, c.roles), c.draft);
    EXPECT_EQ(inserts(rows), c.want) << c.draft;
    for (const auto& r : rows)
      if (r.insert == "everyone") {
        EXPECT_EQ(r.label, "@everyone");
        EXPECT_EQ(r.detail, "everyone in the server");
        EXPECT_EQ(r.colour, 0xffa94du);
      } else if (r.insert == "here") {
        EXPECT_EQ(r.detail, "everyone online");
      }
  }
  // Without own membership there are no group mentions.
  state::ServerState s = server(MemberRole::Owner);
  s.me.reset();
  EXPECT_TRUE(chat::mention_suggestions(s, "@ev").empty());
}

TEST(MentionSuggestions, TheOnlyMatchTypedInFullClosesTheList) {
  const state::ServerState s = server();
  EXPECT_EQ(inserts(chat::mention_suggestions(s, "@alic")), std::vector<std::string>{"alice"});
  EXPECT_TRUE(chat::mention_suggestions(s, "@ALICE").empty());
  // Two rows (a member and a role's prefix) stay even when one is complete.
  EXPECT_EQ(inserts(chat::mention_suggestions(s, "@bob")), (std::vector<std::string>{"bobby", "Bob"}));
  EXPECT_TRUE(chat::mention_suggestions(s, "mail@alice").empty());
  EXPECT_TRUE(chat::mention_suggestions(s, "@zz").empty());
}

TEST(ApplyMention, CompletesTheTypedMention) {
  struct Case {
    std::string draft, insert, want;
  } cases[] = {
      {"hello @bo", "bobby", "hello @bobby "},
      {"@", "everyone", "@everyone "},
      {"hi @me my", "Me Myself", "hi @Me Myself "},
      {"no mention here", "bob", "no mention here"},
      {"mail@bo", "bob", "mail@bo"},
  };
  for (const Case& c : cases) {
    std::string d = c.draft;
    chat::apply_mention(d, c.insert);
    EXPECT_EQ(d, c.want) << c.draft;
  }
}

TEST(MentionableNames, MembersRolesAndGroups) {
  EXPECT_EQ(chat::mentionable_names(server()),
            (std::vector<std::string>{"me myself", "alice", "bob", "bobby", "carol", "álvaro", "booster", "admins",
                                      "everyone", "here"}));
}

TEST(MentionLength, LongestWholeName) {
  const std::vector<std::string> names = {"bob", "bob smith", "", "here"};
  struct Case {
    std::string lower;
    std::size_t minimum, want;
  } cases[] = {
      {"bob smith is here", 3, 9},  // the two-word name
      {"bob smithers said", 3, 3},  // the second word runs on: only "bob"
      {"bob", 3, 3},
      {"bob_x", 5, 5},              // "_" continues the word: the minimum
      {"bobé", 4, 4},               // a Unicode letter continues it too
      {"bob3", 4, 4},               // so does a digit
      {"bob, hi", 3, 3},
      {"bo", 2, 2},                 // names longer than the text never match
      {"here!", 4, 4},
      {"x", 1, 1},
      {"bob smith", 0, 9},
      {"bob\xD9\xA3", 4, 4},        // an Arabic-Indic digit
  };
  for (const Case& c : cases) EXPECT_EQ(markdown::mention_length(names, c.lower, c.lower, c.minimum), c.want) << c.lower;
  // Lengths are in characters.
  EXPECT_EQ(markdown::mention_length({"zoë doe"}, "zoë doe!", "Zoë Doe!", 3), 7u);
}

TEST(ReplaceCharRange, WholeCharacters) {
  struct Case {
    std::string text;
    std::size_t start, end;
    std::string with, want;
  } cases[] = {
      {"héllo wörld", 6, 11, "wørld", "héllo wørld"},
      {"héllo", 1, 2, "e", "hello"},
      {"a😄b", 1, 2, "", "ab"},
      {"a😄b", 1, 1, "🇯🇵", "a🇯🇵😄b"},
      {"abc", 2, 99, "Z", "abZ"},     // past the end counts as the end
      {"abc", 7, 9, "!", "abc!"},
      {"", 0, 0, "x", "x"},
      {"日本語", 0, 3, "中文", "中文"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    chat::replace_char_range(t, c.start, c.end, c.with);
    EXPECT_EQ(t, c.want) << c.text;
  }
}

}  // namespace
}  // namespace tovra::test
