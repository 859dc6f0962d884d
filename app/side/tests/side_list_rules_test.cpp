// The rules of the side lists, the profile card, the role list and the
// custom emoji list, case by case.
#include <gtest/gtest.h>

#include <functional>

#include "app/side/channel_sidebar.h"
#include "app/side/dm_lists.h"
#include "app/dialogs/emoji_list.h"
#include "app/ui/list_state.h"
#include "app/side/profile_card.h"
#include "app/toolkit/role_list.h"

namespace tovra::app {
namespace {

// The expected half widths follow 7 + 3.5 per character: "1" gives 10.5, "42" gives 14 and "99+"
// gives 17.5. The text is capped from 100 on, so larger numbers no longer widen the badge.
TEST(ChannelSidebar, BugBadge) {
  struct Case {
    std::uint64_t n;
    std::string text;
    float half;
  } cases[] = {{1, "1", 10.5f}, {42, "42", 14}, {99, "99", 14}, {100, "99+", 17.5f}, {12345, "99+", 17.5f}};
  for (const auto& c : cases) {
    const BadgeShape b = bug_badge(c.n);
    EXPECT_EQ(b.text, c.text) << c.n;
    EXPECT_FLOAT_EQ(b.half_width, c.half) << c.n;
  }
}

// The table fits one rule. While the stage is closed, the selected channel is active, whatever its
// kind. While it is open, only a voice channel with in_call set is active, and selection no longer
// counts, as the second and the last rows show.
TEST(ChannelSidebar, ActiveRowsAndNameColours) {
  struct Case {
    ChannelKind kind;
    bool selected, in_call, stage_open, want;
  } cases[] = {
      {ChannelKind::Text, true, false, false, true},   {ChannelKind::Text, true, false, true, false},
      {ChannelKind::Text, false, false, false, false}, {ChannelKind::Voice, false, true, true, true},
      {ChannelKind::Voice, true, true, false, true},   {ChannelKind::Voice, false, true, false, false},
      {ChannelKind::Voice, true, false, false, true},  {ChannelKind::Voice, true, false, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channel_active(c.kind, c.selected, c.in_call, c.stage_open), c.want)
        << int(c.kind) << c.selected << c.in_call << c.stage_open;
  // The last argument is muted and the one before it is unread.
  EXPECT_EQ(channel_name_colour(false, false, true, true), 0xeee6dfu);  // unread wins over muted
  EXPECT_EQ(channel_name_colour(false, false, false, true), 0x7d7067u);
  EXPECT_EQ(channel_name_colour(false, false, false, false), 0xa8998cu);
  // The second flag wins over muted just as unread does, and gives the same bright colour.
  EXPECT_EQ(channel_name_colour(false, true, false, true), 0xeee6dfu);
}

// The two roles differ in their perms: 1 grants the right to manage channels and 2 does not. The
// steps below move one member through the possible holdings.
TEST(ChannelSidebar, MayManageChannels) {
  state::ServerState s("k", "n", "");
  RoleDef manage;
  manage.id = 5;
  manage.perms = 1;
  RoleDef other;
  other.id = 6;
  other.perms = 2;
  s.roles = {manage, other};
  EXPECT_FALSE(may_manage_channels(s));  // membership not known yet
  Member me;
  s.me = me;
  // Being a known member with no roles and the default rank is not enough.
  EXPECT_FALSE(may_manage_channels(s));
  s.me->roles = {6};
  EXPECT_FALSE(may_manage_channels(s));
  // The granting role stands second, so the check has to look through all held roles and not stop
  // at the first.
  s.me->roles = {6, 5};
  EXPECT_TRUE(may_manage_channels(s));
  // The roles are emptied first, so that the Admin rank alone explains the result.
  s.me->roles = {};
  s.me->role = MemberRole::Admin;
  EXPECT_TRUE(may_manage_channels(s));
}

TEST(ChannelSidebar, ParticipantMarks) {
  // Builds a participant from the two switches and one track for each kind given. Fields not set
  // here keep their defaults.
  auto p = [](bool mute, bool deaf, std::vector<TrackKind> kinds) {
    VoiceParticipant v;
    v.self_mute = mute;
    v.self_deaf = deaf;
    for (TrackKind k : kinds) v.tracks.push_back(TrackInfo{.kind = k});
    return v;
  };
  using M = std::vector<Mark>;
  EXPECT_EQ(participant_marks(p(true, true, {})), M{Mark::Deafened});  // headphones over microphone
  EXPECT_EQ(participant_marks(p(true, false, {})), M{Mark::Muted});
  // An open microphone is the normal case and earns no mark.
  EXPECT_EQ(participant_marks(p(false, false, {TrackKind::Mic})), M{});
  // The order of the marks is fixed: the camera track comes first in the input, yet Live stands
  // before Camera. The extra parentheses around the expected list keep the macro from splitting it
  // at its commas.
  EXPECT_EQ(participant_marks(p(true, false, {TrackKind::Camera, TrackKind::Screen})),
            (M{Mark::Live, Mark::Camera, Mark::Muted}));
}

// A card is identified by server key and user id together. Toggling the pair that is shown closes
// the card; another pair replaces it in one step, without a closed state in between.
TEST(ProfileCard, TwoClicksOpenThenClose) {
  ListState lists;
  lists.toggle_profile_card({"k", "bob", {}, {}});
  EXPECT_TRUE(lists.card_shows("k", "bob"));
  lists.toggle_profile_card({"k", "ann", {}, {}});  // another person: the card moves
  EXPECT_TRUE(lists.card_shows("k", "ann"));
  lists.toggle_profile_card({"k", "ann", {}, {}});
  EXPECT_FALSE(lists.profile_card.has_value());
  // Opens the card again, since the step before closed it; the next toggle must find an open card
  // to move.
  lists.toggle_profile_card({"k", "ann", {}, {}});
  lists.toggle_profile_card({"other", "ann", {}, {}});  // the same id on another server
  EXPECT_TRUE(lists.card_shows("other", "ann"));
}

// Shared starting state for the tests below: two connected servers with direct messages and the
// same three members. bob is a friend on Alpha but blocked on Beta, and eve has asked for
// friendship on Alpha only. Tests rely on Alpha being servers[0] and Beta servers[1].
state::SharedState people() {
  state::SharedState s;
  s.own_id = "me";
  state::ServerState a("a", "Alpha", ""), b("b", "Beta", "");
  a.status = b.status = state::ConnStatus::connected();
  a.features = b.features = {"dms"};
  // The loop works through pointers to fill both locals in place. They are copied into s.servers
  // at the end, so changes have to come before that.
  for (auto* sv : {&a, &b})
    for (const char* id : {"me", "bob", "eve"}) {
      Member m;
      m.user_id = id;
      m.name = id;
      sv->members[id] = m;
    }
  a.relations["bob"] = RelationKind::Friend;
  b.relations["bob"] = RelationKind::Blocked;
  a.relations["eve"] = RelationKind::Incoming;
  s.servers = {a, b};
  return s;
}

TEST(ProfileCard, RelationLineAndMessageButton) {
  state::SharedState s = people();
  EXPECT_EQ(relation_line(s, "me"), "This is you");
  EXPECT_EQ(relation_line(s, "bob"), "Blocked");  // blocked anywhere wins over friend
  EXPECT_EQ(relation_line(s, "eve"), "Sent you a friend request");
  // Without a relation on a server there is no line at all, rather than an empty one.
  EXPECT_EQ(relation_line(s, "zed"), std::nullopt);
  // zed is in no member list; the relation alone is enough for the line.
  s.servers[0].relations["zed"] = RelationKind::Outgoing;
  EXPECT_EQ(relation_line(s, "zed"), "Friend request sent");

  // A reference into s. The variations below are made on copies, so each changes just one
  // condition against this server.
  const state::ServerState& a = s.servers[0];
  // Nobody can message themselves, even where everything else allows it.
  EXPECT_FALSE(card_offers_message(a, s, "me"));
  EXPECT_TRUE(card_offers_message(a, s, "eve"));
  state::ServerState no_dms = a;
  no_dms.features.clear();
  EXPECT_FALSE(card_offers_message(no_dms, s, "eve"));
  state::ServerState down = a;
  down.status = state::ConnStatus::reconnecting("lost", 1);
  EXPECT_FALSE(card_offers_message(down, s, "eve"));
}

// capped_count stops at 99 without a plus sign, unlike the bug badge with its "99+".
TEST(DmLists, CountsServersAndRows) {
  EXPECT_EQ(capped_count(0), "0");
  EXPECT_EQ(capped_count(98), "98");
  EXPECT_EQ(capped_count(99), "99");
  EXPECT_EQ(capped_count(150), "99");

  state::SharedState s = people();
  // 900 has a last message and 901 has none, which is what decides below whether a row shows.
  s.servers[0].dms = {Dm{900, "bob", 5, "bob"}, Dm{901, "eve", std::nullopt, std::nullopt}};
  // Joins the ids of the rows in order, each followed by a space, so one string comparison checks
  // both the choice and the order. The selection is a server key together with a conversation id.
  auto shown = [&](std::optional<std::pair<std::string, std::int64_t>> sel) {
    std::string out;
    for (const DmRow& r : dm_rows(s, sel)) out += std::to_string(r.dm->id) + " ";
    return out;
  };
  EXPECT_EQ(shown(std::nullopt), "900 ");  // an empty conversation is hidden
  EXPECT_EQ(shown(std::pair(std::string("a"), 901)), "900 901 ");  // unless selected
  EXPECT_FALSE(dms_on_several_servers(s));
  s.servers[1].dms = {Dm{902, "eve", std::nullopt, std::nullopt}};  // even without messages
  EXPECT_TRUE(dms_on_several_servers(s));

  // The message server: a connected one with a conversation first, then one
  // with "dms" where the user is a member.
  EXPECT_EQ(message_server(s, "eve"), "a");
  s.servers[0].status = state::ConnStatus::connecting();
  // Alpha is no longer connected, so its conversation with eve does not count and Beta's 902 is
  // taken.
  EXPECT_EQ(message_server(s, "eve"), "b");
  // Beta has no conversation with bob; it is chosen by the second rule, because it offers "dms"
  // and bob is a member.
  EXPECT_EQ(message_server(s, "bob"), "b");
  s.servers[1].features.clear();
  EXPECT_EQ(message_server(s, "bob"), std::nullopt);
  EXPECT_EQ(message_server(s, "eve"), "b");  // it holds a conversation with eve
}

// The online flag changes the text for friends only. The other relations are tried with one value
// or the other and show their own line.
TEST(DmLists, StatusLines) {
  EXPECT_EQ(relation_status(RelationKind::Friend, true), "Online");
  EXPECT_EQ(relation_status(RelationKind::Friend, false), "Offline");
  EXPECT_EQ(relation_status(RelationKind::Incoming, true), "Incoming Friend Request");
  EXPECT_EQ(relation_status(RelationKind::Outgoing, false), "Outgoing Friend Request");
  EXPECT_EQ(relation_status(RelationKind::Blocked, true), "Blocked");
  // An id found on no server still gets a readable name.
  EXPECT_EQ(people().name_anywhere("nobody"), "Someone");
}

// The role is set up once, and the number of holders then grows from 0 to 2 to cover the plural,
// the singular and the plural again.
TEST(RoleList, CountsAndDrafts) {
  using namespace dialogs;
  state::ServerState s("k", "n", "");
  RoleDef r;
  r.id = 7;
  r.name = "Mods";
  r.color = 0x12abef;
  r.perms = 9;
  r.hoist = true;
  s.roles = {r};
  EXPECT_EQ(people_count(role_holders(s, 7)), "0 people");
  Member a;
  a.user_id = "a";
  a.roles = {7};
  s.members["a"] = a;
  EXPECT_EQ(people_count(role_holders(s, 7)), "1 person");
  // The copy brings role 7 along; only the id has to differ for a second holder.
  Member b = a;
  b.user_id = "b";
  s.members["b"] = b;
  EXPECT_EQ(people_count(role_holders(s, 7)), "2 people");
  // The draft splits the colour into its bytes, red first: 0x12abef becomes 0x12, 0xab and 0xef.
  EXPECT_EQ(draft_of(r), (dialogs::RoleDraft{"Mods", 7, 9, true, 0x12, 0xab, 0xef}));
}

// The draft is trimmed first, then compared with the current name and checked against the rule. So
// "  cake  " renames to "cake", while " party " is the name it already has and does nothing.
// Lengths 2 and 32 pass, 1 and 33 do not, and the accented letter shows that only plain ASCII
// letters count.
TEST(EmojiList, NameRuleAndRenames) {
  CustomEmoji e;
  e.id = "file1";
  e.name = "party";
  struct Case {
    std::string draft;
    std::string want;  // "rename X", "notice" or "nothing"
  } cases[] = {
      {"  cake  ", "rename cake"},
      {"ab", "rename ab"},
      {std::string(32, 'z'), "rename " + std::string(32, 'z')},
      {"a", "notice"},
      {std::string(33, 'z'), "notice"},
      {"my-cake", "notice"},
      {"my cake", "notice"},
      {"caf\xc3\xa9", "notice"},
      {"", "notice"},
      {" party ", "nothing"},
      {"party", "nothing"},
  };
  for (const auto& c : cases) {
    // An empty result means there is nothing to do. Otherwise the action is either the rename or
    // the notice, and the code below turns it into the words used in the table.
    const auto a = dialogs::finish_rename("srv", e, c.draft);
    std::string got = "nothing";
    if (a) {
      if (const auto* r = std::get_if<action::RenameEmoji>(&*a)) {
        EXPECT_EQ(r->server, "srv");
        EXPECT_EQ(r->emoji, "file1");
        got = "rename " + r->name;
      } else if (const auto* n = std::get_if<action::ShowNotice>(&*a)) {
        EXPECT_EQ(n->text, "Emoji names are 2\u201332 letters, numbers or underscores.");
        EXPECT_TRUE(n->error);
        got = "notice";
      }
    }
    EXPECT_EQ(got, c.want) << c.draft;
  }
}

}  // namespace
}  // namespace tovra::app
