// The navigation views' rules, case by case: each menu's entries for each
// kind of viewer against each kind of target, the Roles submenu's lists,
// the settings opener, the rail's badges, bubbles and initials, the friends
// home's tabs and search, and the member list's two group tests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/side/channel_menus.h"
#include "app/side/dm_lists.h"
#include "app/side/friend_menu.h"
#include "app/side/friends_page.h"
#include "app/base/member_groups.h"
#include "app/side/member_menu.h"
#include "app/side/server_column.h"
#include "app/side/server_rail.h"
#include "app/toolkit/theme.h"
#include "app/ui/unread_summary.h"
#include "app/side/welcome_screen.h"
#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {

using Labels = std::vector<std::string>;

// The defaults give an online plain member without roles, so a case spells out just what it tests.
Member member(std::string id, std::string name, std::vector<std::int64_t> roles = {},
              MemberRole role = MemberRole::Member, bool online = true) {
  Member m;
  m.user_id = std::move(id);
  m.name = std::move(name);
  m.roles = std::move(roles);
  m.role = role;
  m.online = online;
  return m;
}

// The defaults give a role with no permissions that is not hoisted and has colour 0, which menus
// show in the normal text colour.
RoleDef role(std::int64_t id, std::string name, std::int32_t position, std::uint64_t perms = 0, bool hoist = false,
             std::uint32_t color = 0) {
  RoleDef r;
  r.id = id;
  r.name = std::move(name);
  r.position = position;
  r.perms = perms;
  r.hoist = hoist;
  r.color = color;
  return r;
}

// Owner and Admin get their power from their standing. The other four are plain members who differ
// only in the permission bits of the one role they hold.
enum class Viewer { Owner, Admin, RoleManager, KickOnly, BanOnly, Plain };

// A connected server with direct messages where "me" is the viewer: roles
// at positions 8, 5, 4 and 2; the viewer's own role (for the non-admins) is
// the one at 5, with the viewer's permission.
state::SharedState server_for(Viewer v) {
  state::SharedState s;
  s.own_id = "me";
  // The menus offer "Message" only with a connection and the "dms" feature, so both are set here
  // and single tests take one away.
  state::ServerState server("k1", "Campfire", "h:1");
  server.status = state::ConnStatus::connected();
  server.features = {"dms"};
  std::uint64_t perms = 0;
  // One bit for each kind of viewer, so a case shows what that permission alone allows. Owner,
  // Admin and Plain keep 0.
  if (v == Viewer::RoleManager) perms = 0x10;
  if (v == Viewer::KickOnly) perms = 0x02;
  if (v == Viewer::BanOnly) perms = 0x04;
  // Ids equal positions, so a member with roles {2} stands at position 2. The order here is the
  // order the Roles submenu lists them in. "Mine" must stay at index 1, because the settings test
  // changes its permissions through that index.
  server.roles = {role(8, "High", 8), role(5, "Mine", 5, perms), role(4, "Four", 4, 0, false, 0x3366ff),
                  role(2, "Two", 2)};
  const MemberRole own = v == Viewer::Owner ? MemberRole::Owner : v == Viewer::Admin ? MemberRole::Admin
                                                                                     : MemberRole::Member;
  // An owner or admin viewer holds no role at all, so whatever they may do comes from their
  // standing and not from role 5.
  Member me = member("me", "Me", own == MemberRole::Member ? std::vector<std::int64_t>{5} : std::vector<std::int64_t>{},
                     own);
  // The viewer is stored twice, as the server's own member and in the member map, so that "me" can
  // also be picked as a target.
  server.me = me;
  // Seen from the viewer's position 5, the targets stand below, level and above. Olive and Adam
  // have no roles and count by standing alone.
  server.members = {{"me", me},
                    {"lower", member("lower", "Lower", {2})},
                    {"equal", member("equal", "Equal", {5})},
                    {"higher", member("higher", "Higher", {8})},
                    {"olive", member("olive", "Olive", {}, MemberRole::Owner)},
                    {"adam", member("adam", "Adam", {}, MemberRole::Admin)}};
  s.servers.push_back(std::move(server));
  return s;
}

// Flattens a menu for comparison: a submenu's entries appear as "Roles/High" after their parent,
// and a separator as "---".
Labels labels_of(const MenuEntries& e) { return entry_labels(e); }

// What a viewer without powers gets on someone else they have no relation with yet. The longer
// lists in the member menu cases begin with it.
const Labels kOthers = {"Message", "Add Friend", "Block", "Copy safety code"};
// Owners and admins may hand out any role, even one above position 5.
const Labels kAllRoles = {"Roles", "Roles/High", "Roles/Mine", "Roles/Four", "Roles/Two"};
// A role manager at position 5 may hand out the roles strictly below it, so "Mine" is left out as
// well as "High".
const Labels kLowRoles = {"Roles", "Roles/Four", "Roles/Two"};

// Joins the lists in the order given. An expected menu is then written as its parts, and a part in
// the wrong place fails the comparison.
Labels join(std::initializer_list<Labels> parts) {
  Labels out;
  for (const Labels& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(MemberMenu, EntriesByViewerAndTarget) {
  // The separator belongs to this part: a viewer who may neither kick nor ban must not get a
  // dangling line at the end of the menu.
  const Labels kick_ban = {"---", "Kick {}", "Ban {}"};
  // Each row pairs a viewer with a target and gives the full menu in order. Reading the rows for
  // one viewer shows the rule: acting on someone needs a standing strictly above theirs, while the
  // Roles submenu is also open to the viewer on themselves.
  struct Case {
    Viewer viewer;
    std::string target;
    Labels want;  // "{}" stands for the target's name
  } cases[] = {
      {Viewer::Owner, "me", join({{"Copy safety code"}, kAllRoles})},
      {Viewer::Owner, "lower", join({kOthers, kAllRoles, {"Make admin"}, kick_ban})},
      {Viewer::Owner, "equal", join({kOthers, kAllRoles, {"Make admin"}, kick_ban})},
      {Viewer::Owner, "higher", join({kOthers, kAllRoles, {"Make admin"}, kick_ban})},
      {Viewer::Owner, "adam", join({kOthers, kAllRoles, {"Remove admin"}, kick_ban})},
      {Viewer::Admin, "me", join({{"Copy safety code"}, kAllRoles})},
      {Viewer::Admin, "lower", join({kOthers, kAllRoles, kick_ban})},
      {Viewer::Admin, "higher", join({kOthers, kAllRoles, kick_ban})},
      {Viewer::Admin, "adam", join({kOthers, kAllRoles})},  // equal standing: no kick
      {Viewer::Admin, "olive", kOthers},
      {Viewer::RoleManager, "me", join({{"Copy safety code"}, kLowRoles})},
      {Viewer::RoleManager, "lower", join({kOthers, kLowRoles})},
      {Viewer::RoleManager, "equal", kOthers},
      {Viewer::RoleManager, "higher", kOthers},
      {Viewer::RoleManager, "olive", kOthers},
      {Viewer::KickOnly, "me", {"Copy safety code"}},
      {Viewer::KickOnly, "lower", join({kOthers, {"---", "Kick {}"}})},
      {Viewer::KickOnly, "equal", kOthers},
      {Viewer::KickOnly, "higher", kOthers},
      {Viewer::BanOnly, "lower", join({kOthers, {"---", "Ban {}"}})},
      {Viewer::BanOnly, "olive", kOthers},
      {Viewer::Plain, "me", {"Copy safety code"}},
      {Viewer::Plain, "lower", kOthers},
      {Viewer::Plain, "olive", kOthers},
  };
  for (const Case& c : cases) {
    const state::SharedState s = server_for(c.viewer);
    const state::ServerState& server = s.servers.front();
    std::vector<UiAction> actions;
    // A reference into this round's state, which outlives the menu built from it.
    const Member& target = server.members.at(c.target);
    Labels want = c.want;
    // Fills in the name, so "Kick {}" for the target "lower" becomes "Kick Lower". Labels without
    // the marker stay as they are.
    for (std::string& l : want)
      if (auto at = l.find("{}"); at != std::string::npos) l.replace(at, 2, target.name);
    EXPECT_EQ(labels_of(chat::member_menu(chat::member_menu_input(server, s, target), actions)), want)
        << static_cast<int>(c.viewer) << " on " << c.target;
    // Building a menu happens while drawing, so it must not send anything; only choosing an entry
    // may.
    EXPECT_TRUE(actions.empty());
  }
}

TEST(MemberMenu, NoMessageWithoutDmsOrConnection) {
  // Variant 0 takes the feature away and variant 1 the connection. Either one alone must remove
  // "Message" and leave the other entries in place.
  for (int variant = 0; variant < 2; ++variant) {
    state::SharedState s = server_for(Viewer::Plain);
    state::ServerState& server = s.servers.front();
    if (variant == 0) server.features.clear();
    else server.status = state::ConnStatus::reconnecting("lost", 1);
    std::vector<UiAction> actions;
    const Labels got = labels_of(chat::member_menu(chat::member_menu_input(server, s, server.members.at("lower")), actions));
    EXPECT_EQ(got, (Labels{"Add Friend", "Block", "Copy safety code"})) << variant;
  }
}

TEST(MemberMenu, ActingEntriesPushTheirCommands) {
  const state::SharedState s = server_for(Viewer::Owner);
  const state::ServerState& server = s.servers.front();
  std::vector<UiAction> actions;
  const MenuEntries e = chat::member_menu(chat::member_menu_input(server, s, server.members.at("lower")), actions);
  // The entries push in the order they are chosen, which is what the indexes below rely on.
  find_entry(e, "Message")->choose();
  find_entry(e, "Copy safety code")->choose();
  find_entry(e, "Make admin")->choose();
  find_entry(e, "Kick Lower")->choose();
  find_entry(e, "Ban Lower")->choose();
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(std::get<action::OpenDm>(actions[0]).user, "lower");
  // The code is made from the user id "lower", not from the shown name "Lower".
  EXPECT_EQ(std::get<action::CopyText>(actions[1]).text, crypto::safety_code(std::string("lower")));
  EXPECT_EQ(std::get<action::SetRole>(actions[2]).role, MemberRole::Admin);
  // Kick and ban share one action type and differ in this flag alone, so mixing them up would not
  // show in the type.
  EXPECT_FALSE(std::get<action::KickMember>(actions[3]).ban);
  EXPECT_TRUE(std::get<action::KickMember>(actions[4]).ban);
  EXPECT_EQ(find_entry(e, "Kick Lower")->colour, colour::kRed);
  EXPECT_EQ(find_entry(e, "Ban Lower")->colour, colour::kRed);
}

TEST(RolesSubmenu, ListsItSends) {
  // Switching a role off removes it by value: {3, 1, 3} without 3 leaves {1}. Switching on keeps
  // the existing order.
  EXPECT_EQ(chat::toggled_roles({3, 1, 3}, 3, false), (std::vector<std::int64_t>{1}));  // every copy goes
  EXPECT_EQ(chat::toggled_roles({4, 1}, 2, true), (std::vector<std::int64_t>{4, 1, 2}));  // appended

  state::SharedState s = server_for(Viewer::Admin);
  state::ServerState& server = s.servers.front();
  // The checks below depend on Lower holding exactly this one role, so it is set again here.
  server.members.at("lower").roles = {2};
  std::vector<UiAction> actions;
  const MenuEntries e = chat::member_menu(chat::member_menu_input(server, s, server.members.at("lower")), actions);
  EXPECT_TRUE(find_entry(e, "Two")->checked);
  EXPECT_FALSE(find_entry(e, "Four")->checked);
  EXPECT_EQ(find_entry(e, "Four")->colour, 0x3366ffu);
  EXPECT_EQ(find_entry(e, "High")->colour, colour::kText);  // colour 0
  // Two toggles before the server answers: each list from the same roles.
  find_entry(e, "Four")->choose();
  find_entry(e, "High")->choose();
  find_entry(e, "Two")->choose();
  ASSERT_EQ(actions.size(), 3u);
  // Starting from {2}, "Four" gives {2, 4} and "High" gives {2, 8}, not {2, 4, 8}: the first
  // choice does not change what the second starts from. Unticking "Two" then leaves an empty list,
  // which is still sent.
  EXPECT_EQ(std::get<action::SetMemberRoles>(actions[0]).roles, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(std::get<action::SetMemberRoles>(actions[1]).roles, (std::vector<std::int64_t>{2, 8}));
  EXPECT_TRUE(std::get<action::SetMemberRoles>(actions[2]).roles.empty());

  // A member missing from the map: every box unchecked, one id sent.
  Member ghost = member("ghost", "Ghost");
  // Drops the three earlier actions so that index 0 is the ghost's.
  actions.clear();
  const MenuEntries g = chat::member_menu(chat::member_menu_input(server, s, ghost), actions);
  // Someone the server's map does not know counts as having no roles, so the boxes start empty and
  // a choice sends that single id.
  for (const MenuEntry& box : find_entry(g, "Roles")->children) EXPECT_FALSE(box.checked);
  find_entry(g, "Mine")->choose();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<action::SetMemberRoles>(actions[0]).user, "ghost");
  EXPECT_EQ(std::get<action::SetMemberRoles>(actions[0]).roles, (std::vector<std::int64_t>{5}));
}

TEST(ParticipantMenu, EntriesByViewerAndTarget) {
  // The slider "volume" follows its caption "User volume" as an entry of its own. There are no
  // Roles, admin or ban entries here, whoever is looking.
  const Labels others = {"Profile", "Message", "---", "User volume", "volume", "---", "Add Friend", "Block",
                         "Copy safety code"};
  // On oneself there is nobody to message, block or turn down, so only these two remain.
  const Labels self = {"Profile", "Copy safety code"};
  // The rest of the menu depends on whether the target is the viewer, so a row needs to say only
  // whether the kick entry is there.
  struct Case {
    Viewer viewer;
    std::string target;
    bool kick;
  } cases[] = {
      {Viewer::Owner, "lower", true},        {Viewer::Owner, "higher", true},     {Viewer::Owner, "adam", true},
      {Viewer::Admin, "lower", true},        {Viewer::Admin, "adam", false},      {Viewer::Admin, "olive", false},
      {Viewer::RoleManager, "lower", false}, {Viewer::KickOnly, "lower", true},   {Viewer::KickOnly, "equal", false},
      {Viewer::KickOnly, "higher", false},   {Viewer::BanOnly, "lower", false},   {Viewer::Plain, "lower", false},
      {Viewer::Owner, "me", false},          {Viewer::Plain, "me", false},
  };
  for (const Case& c : cases) {
    const state::SharedState s = server_for(c.viewer);
    const state::ServerState& server = s.servers.front();
    std::vector<UiAction> actions;
    std::optional<ProfileCardTarget> slot;
    Labels want = c.target == "me" ? self : others;
    // The kick entry comes last with its own separator, and the name is the member's name, not the
    // id.
    if (c.kick) want.insert(want.end(), {"---", "Kick " + server.members.at(c.target).name});
    // The two points are the corners of the row that was clicked. They are handed on to the
    // profile card, which is placed beside it.
    EXPECT_EQ(labels_of(chat::participant_menu(actions, "k1", c.target, ImVec2(1, 2), ImVec2(3, 4), s, server, slot)),
              want)
        << static_cast<int>(c.viewer) << " on " << c.target;
  }
}

TEST(ParticipantMenu, ProfileVolumeAndMessage) {
  state::SharedState s = server_for(Viewer::Plain);
  std::vector<UiAction> actions;
  std::optional<ProfileCardTarget> slot;
  MenuEntries e = chat::participant_menu(actions, "k1", "lower", ImVec2(1, 2), ImVec2(3, 4), s, s.servers.front(), slot);
  // A user without a stored volume counts as 100 percent, so the slider does not start at 0.
  EXPECT_EQ(find_entry(e, "volume")->value, 100);  // nothing stored
  find_entry(e, "volume")->slide(0);
  find_entry(e, "Profile")->choose();
  // One action, not two: the slider sends a command, while "Profile" fills the slot and pushes
  // nothing.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<action::SetUserVolume>(actions[0]).volume, 0.0f);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->user, "lower");
  // The card keeps the second corner passed in, (3, 4), as its anchor's maximum.
  EXPECT_EQ(slot->anchor_max.x, 3);
  // Volumes are stored as a factor and shown in percent, so 1.5 becomes 150. A menu takes its
  // value when it is built, hence the new one.
  s.user_volumes["lower"] = 1.5f;
  e = chat::participant_menu(actions, "k1", "lower", ImVec2(), ImVec2(), s, s.servers.front(), slot);
  EXPECT_EQ(find_entry(e, "volume")->value, 150);
  // Reconnecting: no "Message".
  s.servers.front().status = state::ConnStatus::reconnecting("lost", 2);
  e = chat::participant_menu(actions, "k1", "lower", ImVec2(), ImVec2(), s, s.servers.front(), slot);
  // The lookup gives null for an entry that is not in the menu, so a missing entry can be tested
  // without choosing it.
  EXPECT_EQ(find_entry(e, "Message"), nullptr);
}

TEST(SettingsOpener, TabByStanding) {
  // The header and the menu can open different tabs for the same viewer. With 0x10 alone the
  // header goes to tab 1 and the menu to tab 0; with 0x20, alone or together with 0x10, both go to
  // tab 0. No value means the settings are not offered.
  struct Case {
    Viewer viewer;
    std::uint64_t perms;
    std::optional<std::uint8_t> header, menu;
  } cases[] = {
      {Viewer::Owner, 0, 0, 0},      {Viewer::Admin, 0, 0, 0},           {Viewer::Plain, 0x20, 0, 0},
      {Viewer::Plain, 0x30, 0, 0},   {Viewer::Plain, 0x10, 1, 0},        {Viewer::Plain, 0, std::nullopt, std::nullopt},
      {Viewer::Plain, 0x02, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    state::SharedState s = server_for(c.viewer);
    state::ServerState& server = s.servers.front();
    // Index 1 is "Mine", the role the plain viewer holds. Owner and admin do not hold it, so for
    // them the value makes no difference.
    server.roles[1].perms = c.perms;
    EXPECT_EQ(settings_tab(server, true), c.header) << c.perms;
    EXPECT_EQ(settings_tab(server, false), c.menu) << c.perms;
  }
  state::SharedState s = server_for(Viewer::Owner);
  // Without the viewer's own member record there is no standing to judge by, so even an owner gets
  // no tab.
  s.servers.front().me.reset();
  EXPECT_EQ(settings_tab(s.servers.front(), true), std::nullopt);
}

TEST(ServerMenu, EntriesAndWhatTheyDo) {
  std::vector<UiAction> actions;
  std::optional<ModalDialog> dialog;
  // With both flags off the settings entry is missing and the mute entry offers to mute. With both
  // on, as below, the settings come second and the entry offers to unmute.
  EXPECT_EQ(labels_of(server_menu(actions, "k1", "Campfire", false, false, dialog)),
            (Labels{"Invite people", "Mute server", "Reconnect", "---", "Leave server"}));
  const MenuEntries e = server_menu(actions, "k1", "Campfire", true, true, dialog);
  EXPECT_EQ(labels_of(e), (Labels{"Invite people", "Server settings", "Unmute server", "Reconnect", "---", "Leave server"}));
  EXPECT_EQ(find_entry(e, "Unmute server")->hover, "No message sounds or unread dots (mentions still ping)");
  find_entry(e, "Server settings")->choose();
  // Opens at tab 0, the tab the settings rule gives for the menu.
  EXPECT_EQ(dialog, ModalDialog(modal::ServerSettings{"k1", "Campfire", 0}));
  find_entry(e, "Unmute server")->choose();
  // Opening the settings pushed no action, so the unmute is the first one.
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_FALSE(std::get<action::SetMuted>(actions[0]).muted);
  // No channel in the action means the whole server is meant; the channel menu sends the same type
  // with an id.
  EXPECT_FALSE(std::get<action::SetMuted>(actions[0]).channel);
  find_entry(e, "Leave server")->choose();  // only the confirmation
  EXPECT_EQ(dialog, ModalDialog(modal::LeaveServer{"k1", "Campfire"}));
  EXPECT_EQ(actions.size(), 1u);
  find_entry(e, "Invite people")->choose();
  // This entry does two things: it opens the dialog and asks the engine for an invite, which lands
  // at index 1 after the unmute.
  EXPECT_EQ(dialog, ModalDialog(modal::Invite{"k1"}));
  EXPECT_EQ(std::get<action::CreateInvite>(actions[1]).server, "k1");
}

TEST(ChannelMenu, EntriesAndWhatTheyDo) {
  std::vector<UiAction> actions;
  std::optional<ModalDialog> dialog;
  // A viewer who may not manage channels gets the mute entry alone, without a separator after it.
  EXPECT_EQ(labels_of(chat::channel_menu(actions, "k1", 7, "general", "", false, false, dialog)), (Labels{"Mute channel"}));
  const MenuEntries e = chat::channel_menu(actions, "k1", 7, "general", "talk", true, true, dialog);
  EXPECT_EQ(labels_of(e), (Labels{"Unmute channel", "---", "Edit channel", "Delete channel"}));
  find_entry(e, "Edit channel")->choose();
  // The dialog receives the current name and topic along with the id, so it can open with its
  // fields filled in.
  EXPECT_EQ(dialog, ModalDialog(modal::EditChannel{"k1", "general", "talk", 7}));
  find_entry(e, "Unmute channel")->choose();
  // "Edit channel" only filled the dialog, so the unmute is at index 0 although it was chosen
  // second.
  EXPECT_EQ(std::get<action::SetMuted>(actions[0]).channel, std::optional<std::int64_t>(7));
  EXPECT_FALSE(std::get<action::SetMuted>(actions[0]).muted);
}

TEST(FriendMenuItems, ByRelation) {
  state::SharedState s;
  s.own_id = "me";
  state::ServerState a("a", "A", ""), b("b", "B", "");
  // One user for each relation, plus two that test precedence. "mixed" is a friend here and an
  // incoming request on the other server, and the friendship wins.
  a.relations = {{"fr", RelationKind::Friend}, {"in", RelationKind::Incoming}, {"out", RelationKind::Outgoing},
                 {"bl", RelationKind::Blocked}, {"mixed", RelationKind::Friend}, {"local", RelationKind::Friend}};
  b.relations = {{"mixed", RelationKind::Incoming}};
  s.servers = {a, b};
  s.blocked = {"local"};
  // The empty list for "me" is a rule too: nobody can befriend or block themselves.
  const std::map<std::string, Labels> want = {
      {"fr", {"Remove Friend", "Block"}},
      {"in", {"Accept Friend Request", "Ignore Friend Request", "Block"}},
      {"out", {"Cancel Friend Request", "Block"}},
      {"bl", {"Unblock"}},
      {"local", {"Unblock"}},  // a local block wins over a server's friendship
      {"mixed", {"Remove Friend", "Block"}},
      {"nobody", {"Add Friend", "Block"}},
      {"me", {}},
  };
  for (const auto& [user, labels] : want) {
    std::vector<UiAction> actions;
    EXPECT_EQ(labels_of(chat::friend_menu_items(s, user, actions)), labels) << user;
    // The friend row's menu must offer the same entries as the shared list, for each of these
    // users.
    EXPECT_EQ(labels_of(chat::friend_row_menu(s, user, actions)), labels) << user;
  }
  std::vector<UiAction> actions;
  const MenuEntries e = chat::friend_menu_items(s, "in", actions);
  // Chooses the entries from top to bottom, so the action indexes follow the order of the labels.
  for (const MenuEntry& x : e) x.choose();
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(std::get<action::AcceptFriend>(actions[0]).user, "in");
  // "Ignore Friend Request" has no action of its own: it sends the same one as removing a friend.
  EXPECT_EQ(std::get<action::RemoveFriend>(actions[1]).user, "in");
  EXPECT_EQ(std::get<action::Block>(actions[2]).user, "in");
}

TEST(DmRowMenu, MuteThenTheFriendEntries) {
  state::SharedState s;
  s.own_id = "me";
  std::vector<UiAction> actions;
  const MenuEntries e = chat::dm_row_menu(actions, "k1", 900, false, s, "ann");
  // Ann has no relation in this empty state, so the friend entries are those for a stranger,
  // placed after the mute entry.
  EXPECT_EQ(labels_of(e), (Labels{"Mute conversation", "Add Friend", "Block"}));
  find_entry(e, "Mute conversation")->choose();
  // A conversation is muted through the channel field, with its own id 900 as the channel.
  EXPECT_EQ(std::get<action::SetMuted>(actions[0]).channel, std::optional<std::int64_t>(900));
  EXPECT_TRUE(std::get<action::SetMuted>(actions[0]).muted);
  EXPECT_EQ(labels_of(chat::dm_row_menu(actions, "k1", 900, true, s, "ann")).front(), "Unmute conversation");
}

TEST(NoChannelLine, StatusOrNoChannels) {
  EXPECT_EQ(chat::no_channel_text(state::ConnStatus::connected()), "No channels yet.");
  EXPECT_EQ(chat::no_channel_text(state::ConnStatus::connecting()), "Connecting…");
  // A failure shows its reason as it stands, without a prefix.
  EXPECT_EQ(chat::no_channel_text(state::ConnStatus::failed("refused")), "refused");
}

// A home with direct conversations on two servers.
state::SharedState rail_state() {
  state::SharedState s;
  s.own_id = "me";
  state::ServerState a("a", "Camp fire night", ""), b("b", "lodge", "");
  // The names tell what happens to each one: "muted" and "blocked" get no bubble although they
  // have mentions, and "quiet" gets none because nothing is waiting in it.
  a.dms = {{1, "muted"}, {2, "blocked"}, {3, "p1"}, {4, "p2"}, {5, "quiet"}};
  // Keys are channel ids. 1 to 4 are conversations from the list above; 10 is not, so its 7 belong
  // to a server channel.
  a.mentions = {{1, 4}, {2, 6}, {3, 1}, {4, 2}, {10, 7}};
  // Both ids are conversations, so this server has unread messages but no unread channel.
  a.unread = {1, 3};
  a.relations = {{"asker", RelationKind::Incoming}, {"p1", RelationKind::Friend}};
  b.dms = {{6, "p3"}, {7, "p4"}, {8, "p5"}, {9, "p6"}};
  b.mentions = {{6, 1}, {7, 1}, {8, 150}, {9, 1}};
  // 6 is a conversation and 11 a channel, so the server's own dot rests on 11 alone.
  b.unread = {6, 11};
  s.servers = {a, b};
  // A mute is stored as server key and channel id together, because ids are not unique across
  // servers.
  s.muted_channels = {{"a", 1}};
  s.blocked = {"blocked"};
  return s;
}

TEST(ServerRail, BadgesBubblesAndInitials) {
  EXPECT_EQ(capped_count(9), "9");
  EXPECT_EQ(capped_count(99), "99");
  // The cap is silent: 100 shows the same text as 99, without a plus sign.
  EXPECT_EQ(capped_count(100), "99");
  // The home badge comes to 167: 4 + 6 + 1 + 2 = 13 on the first server, 1 + 1 + 150 + 1 = 153 on
  // the second, and 1 for the request. The 7 on channel 10 stay out and go to that server's own
  // badge.
  const state::SharedState s = rail_state();
  // Every conversation counts, muted and blocked ones too, plus a request.
  EXPECT_EQ(home_badge_count(s), 4u + 6 + 1 + 2 + 1 + 1 + 150 + 1 + 1);
  // Bubbles follow the order of the servers and of their conversations, not the counts: p5 with
  // 150 mentions still comes last. The cap of five then drops p6.
  std::vector<std::string> bubbles;
  for (const UnreadBubble& b : unread_bubbles(s)) bubbles.push_back(b.dm->with);
  EXPECT_EQ(bubbles, (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));  // six kept, five shown
  EXPECT_EQ(server_badge_count(s.servers[0]), 7u);  // the channel, not the conversations
  EXPECT_TRUE(server_has_unread(s.servers[1]));     // channel 11
  EXPECT_FALSE(server_has_unread(s.servers[0]));    // only conversations are unread there
  state::SharedState empty;
  EXPECT_EQ(home_badge_count(empty), 0u);

  // At most two words count, so "night" adds nothing. The result can still be three letters long,
  // because one letter may become two in upper case, as the third check shows.
  EXPECT_EQ(server_initials("Camp fire night"), "CF");
  EXPECT_EQ(server_initials("lodge"), "L");
  EXPECT_EQ(server_initials("  \u00dfeta \t gamma"), "SSG");  // full upper-casing
  EXPECT_EQ(server_initials("\u00e9lan\u00a0vital"), "\u00c9V");  // no-break space splits too
  EXPECT_EQ(server_initials(""), "");

  // The flags rank from left to right and the first one set decides the height: 40, 20, 8, or 0
  // with none.
  EXPECT_EQ(server_pill(true, true, true), 40);
  EXPECT_EQ(server_pill(false, true, true), 20);
  EXPECT_EQ(server_pill(false, false, true), 8);
  EXPECT_EQ(server_pill(false, false, false), 0);
  // A live connection has no mark. A failure has a colour of its own, while connecting and
  // reconnecting share one.
  EXPECT_EQ(connection_mark(state::ConnStatus::connected()), std::nullopt);
  EXPECT_EQ(connection_mark(state::ConnStatus::failed("x")), std::optional<std::uint32_t>(0xe5484d));
  EXPECT_EQ(connection_mark(state::ConnStatus::reconnecting("x", 1)), std::optional<std::uint32_t>(0x7d7067));
  EXPECT_EQ(connection_mark(state::ConnStatus::connecting()), std::optional<std::uint32_t>(0x7d7067));
}

TEST(WelcomeScreen, ChangedName) {
  // No value means there is nothing to send: the name is unchanged after trimming or, in the next
  // line, empty. An empty field therefore never wipes the name.
  EXPECT_EQ(changed_name("  Ada  ", "Ada"), std::nullopt);
  EXPECT_EQ(changed_name("   ", "Ada"), std::nullopt);
  EXPECT_EQ(changed_name(" Bea ", "Ada"), std::optional<std::string>("Bea"));
}

TEST(FriendsHome, TabsAndSearch) {
  state::SharedState s;
  s.own_id = "me";
  state::ServerState up("up", "Up", ""), down("down", "Down", "");
  up.status = state::ConnStatus::connected();
  down.status = state::ConnStatus::failed("gone");
  up.members = {{"alice", member("alice", "Alice", {}, MemberRole::Member, true)},
                {"kal", member("kal", "Kalina", {}, MemberRole::Member, false)},
                {"bob", member("bob", "Bob", {}, MemberRole::Member, false)}};
  // Bob is online only where the connection is down.
  down.members = {{"bob", member("bob", "Bob", {}, MemberRole::Member, true)}};
  // One person for each relation. Zed and Yan are in no member list, so the tabs must work from
  // the relation alone.
  up.relations = {{"alice", RelationKind::Friend}, {"bob", RelationKind::Friend}, {"kal", RelationKind::Incoming},
                  {"zed", RelationKind::Outgoing}, {"yan", RelationKind::Blocked}};
  s.servers = {up, down};
  // Gathers the people of both servers. Bob is known to both, and the tab for online friends must
  // not take his state from the failed one.
  const std::vector<KnownPerson> people = known_people(s);
  const std::vector<RelationEntry> rel = s.relations_list();
  auto ids = [](const std::vector<RelationEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.first);
    return out;
  };
  // Tab 0 holds friends who are online over a live connection, so Bob appears only in tab 1, which
  // ignores presence.
  EXPECT_EQ(ids(tab_relations(rel, people, 0)), (std::vector<std::string>{"alice"}));
  EXPECT_EQ(ids(tab_relations(rel, people, 1)), (std::vector<std::string>{"alice", "bob"}));
  // Pending covers both directions, the request from Kal and the one to Zed. The count below takes
  // Kal alone, since only incoming requests wait for an answer.
  EXPECT_EQ(ids(tab_relations(rel, people, 2)), (std::vector<std::string>{"kal", "zed"}));
  EXPECT_EQ(ids(tab_relations(rel, people, 3)), (std::vector<std::string>{"yan"}));
  EXPECT_EQ(incoming_count(rel), 1u);
  EXPECT_EQ(tab_heading(2, 2), "PENDING — 2");
  EXPECT_EQ(tab_heading(1, 0), "ALL FRIENDS — 0");
  // The flag tells having friends who are all offline from having none. It matters in tab 0 only:
  // tab 1 gives the "No friends yet." text either way.
  EXPECT_EQ(tab_empty_text(0, true), "None of your friends are online right now.");
  EXPECT_EQ(tab_empty_text(0, false).rfind("No friends yet.", 0), 0u);
  EXPECT_EQ(tab_empty_text(1, true), tab_empty_text(0, false));
  EXPECT_EQ(tab_empty_text(2, false), "There are no pending friend requests.");
  EXPECT_EQ(tab_empty_text(3, false), "You haven't blocked anyone.");

  std::vector<std::string> found;
  // The search trims the text, ignores case and matches inside a name: "ali" is found in "Alice"
  // and in the middle of "Kalina". Kalina is offline and not a friend, and is still found.
  for (const KnownPerson& p : friend_search_matches(people, " ALI ")) found.push_back(p.name);
  // Sorted because the order of the matches is not part of the rule.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Alice", "Kalina"}));
  // An empty search keeps everyone instead of finding nobody.
  EXPECT_EQ(friend_search_matches(people, "").size(), people.size());
  EXPECT_TRUE(friend_search_matches(people, "zz").empty());
}

TEST(MemberGroupTests, RoleGroupAndOnlineGroup) {
  state::ServerState server("k", "K", "");
  // Only Mods and Crew are hoisted. Plain stands between them in position, so the cases can show
  // that it never claims a member.
  server.roles = {role(1, "Mods", 9, 0, true), role(2, "Plain", 7), role(3, "Crew", 5, 0, true)};
  // These refer to elements of the role list, which must not grow or shrink while they are in use.
  const RoleDef& mods = server.roles[0];
  const RoleDef& crew = server.roles[2];
  // A member belongs to at most one group. Someone with roles 3 and 1 goes under Mods, the higher
  // one, whatever the order of their ids, and must then be absent from Crew and from the online
  // group.
  struct Case {
    Member m;
    bool in_mods, in_crew, in_online;
  } cases[] = {
      {member("a", "A", {3, 1}), true, false, false},                      // the first hoisted in role order
      {member("b", "B", {2, 3}), false, true, false},                      // a plain role is skipped
      {member("c", "C", {2}), false, false, true},                         // no hoisted role
      {member("d", "D", {1}, MemberRole::Admin), true, false, false},      // an admin by their roles too
      {member("e", "E", {1}, MemberRole::Member, false), false, false, false},  // offline: neither
      {member("f", "F", {}), false, false, true},                          // missing from the map
  };
  // All three tests run for each member, so landing in two groups at once fails as surely as
  // landing in the wrong one.
  for (const Case& c : cases) {
    EXPECT_EQ(in_role_group(server, c.m, mods), c.in_mods) << c.m.user_id;
    EXPECT_EQ(in_role_group(server, c.m, crew), c.in_crew) << c.m.user_id;
    EXPECT_EQ(in_online_group(server, c.m), c.in_online) << c.m.user_id;
  }
  // The member list groups by the same tests.
  for (int i = 0; i < 5; ++i) server.members[cases[i].m.user_id] = cases[i].m;
  // Builds the real list from the members just stored and holds each group against the test for
  // its title, so the two ways of grouping cannot drift apart unnoticed.
  for (const MemberGroup& g : member_groups(server))
    for (const Member* m : g.members) {
      if (g.title == "Mods") EXPECT_TRUE(in_role_group(server, *m, mods)) << m->user_id;
      if (g.title == "Crew") EXPECT_TRUE(in_role_group(server, *m, crew)) << m->user_id;
      if (g.title == "ONLINE") EXPECT_TRUE(in_online_group(server, *m)) << m->user_id;
    }
  EXPECT_EQ(connection_box_fill(true), 0x4a1f1fu);
  EXPECT_EQ(connection_box_fill(false), 0x2f2823u);
}

}  // namespace
}  // namespace tovra::app
