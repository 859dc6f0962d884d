// Member, relation, direct-message, custom-emoji and role arms over a real
// store.
#include <fmt/format.h>

#include <fstream>

#include "server/hub/ops_members.h"
#include "server/hub/permissions.h"
#include "server/hub/voice_rooms.h"
#include "server/hub/tests/ops_fixture.h"

namespace tovra::opstest {
namespace {

// The helpers write straight to the store or the live state, with no acting member and so no
// permission or rank check. That lets a test set up any standing first and then send only the
// requests it is about through run.
class Members : public Ops {
 protected:
  // A role below the existing ones; returns its id.
  std::int64_t role(const std::string& name, std::uint64_t perms) {
    auto r = hub->db().create_role(name, 0, perms, false);
    EXPECT_TRUE(r.ok());
    return r->id;
  }
  // ASSERT returns from this helper only; the test that called it carries on after a failure.
  void give(Person& p, std::vector<std::int64_t> roles) { ASSERT_TRUE(hub->db().set_member_roles(p.id, roles).ok()); }
  void set_position(std::int64_t id, std::int32_t pos) {
    // Changes a copy of the whole role and writes it back, so the name, permissions and colour
    // stay. The id must exist, as the result is dereferenced unchecked.
    auto r = *hub->db().find_role(id);
    r.position = pos;
    ASSERT_TRUE(hub->db().update_role(r).ok());
  }
  // A new identity gives a well-formed id that the store has never seen. It passes the check on
  // the id's form and so reaches the checks on membership.
  std::string stranger() { return crypto::new_identity().user_id(); }
  // Seats `p` in a voice room as participant `voice`.
  void seat(Person& p, std::int64_t channel, std::uint32_t voice) {
    // Two records have to agree: the participant names its hub session, and that session names the
    // voice id. at() throws if `p` has no live session.
    hub->with_live([&](hub::LiveState& live) {
      hub::Participant part;
      part.session = voice;
      part.user_id = p.id;
      part.channel_id = channel;
      part.hub_session = p.session;
      live.participants.emplace(voice, std::move(part));
      live.sessions.at(p.session).voice = voice;
    });
  }
};

// A client must be able to empty the seat while the member or channel it belongs to still exists,
// so VoiceRemoved has to come first in both cases.
TEST_F(Members, RemovalAndChannelDeletionEmptyVoiceRoomsFirst) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& talker = add("talker");
  Person& other = add("other");
  Person& watcher = add("watcher");
  auto room = hub->db().create_channel("Room", 1);
  ASSERT_TRUE(room.ok());
  seat(talker, room->id, 7);
  seat(other, room->id, 8);
  drain_all();
  ASSERT_TRUE(is_ok(run(admin, req::Ban{talker.id})));
  auto seen = events(watcher);
  // Exactly two events: the ban takes out seat 7 only, and the other talker stays in the room.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ev::VoiceRemoved>(seen[0]));
  EXPECT_EQ(std::get<ev::VoiceRemoved>(seen[0]).session, 7u);
  EXPECT_TRUE(std::holds_alternative<ev::MemberRemoved>(seen[1]));

  // Seat 8 is the only one left. If the ban had left seat 7 behind, a third event would show up
  // here.
  ASSERT_TRUE(is_ok(run(admin, req::DeleteChannel{room->id})));
  seen = events(watcher);
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ev::VoiceRemoved>(seen[0]));
  EXPECT_EQ(std::get<ev::VoiceRemoved>(seen[0]).session, 8u);
  EXPECT_TRUE(std::holds_alternative<ev::ChannelDeleted>(seen[1]));
  // The events alone don't prove the live state was cleaned up, so the participants are checked as
  // well.
  EXPECT_TRUE(hub->with_live([](hub::LiveState& live) { return live.participants.empty(); }));
}

TEST_F(Members, ProfileNamesAndAvatars) {
  Person& a = add("a");
  Person& b = add("b");
  // Reserved names are compared without regard to case and after dropping every leading @, so
  // "@@Here" counts as "here". Blanks alone count as empty.
  for (const char* bad : {"  ", "everyone", "@@Here", "@EVERYONE"})
    EXPECT_EQ(refusal_text(run(a, req::UpdateProfile{bad})), "Pick another name (not empty, not @everyone or @here).")
        << bad;
  // The outer blanks are cut but the @ stays. "Here1" only begins with a reserved word, and just
  // the whole word is refused.
  ASSERT_TRUE(is_ok(run(a, req::UpdateProfile{" @Here1 "})));
  auto up = of_type<ev::MemberUpserted>(events(b));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].member.name, "@Here1");
  EXPECT_TRUE(up[0].member.online);

  const std::string mine = picture(a, 1);
  const std::string theirs = picture(b, 2);
  // Someone else's upload gets the same answer as an id that was never uploaded, so the reply
  // doesn't reveal that the picture exists.
  EXPECT_EQ(refusal_text(run(a, req::SetAvatar{theirs})), "upload the picture first");
  EXPECT_EQ(refusal_text(run(a, req::SetAvatar{std::string(32, 'e')})), "upload the picture first");
  ASSERT_TRUE(is_ok(run(a, req::SetAvatar{mine})));
  // Setting the same picture again must not treat it as the old avatar and delete its file; the
  // next check looks for that.
  ASSERT_TRUE(is_ok(run(a, req::SetAvatar{mine})));
  EXPECT_TRUE(std::filesystem::exists(hub->files_dir() / mine));
  EXPECT_EQ(of_type<ev::MemberUpserted>(events(b)).back().member.avatar, mine);
  ASSERT_TRUE(is_ok(run(a, req::SetAvatar{std::nullopt})));
  // Nothing else uses the picture, so clearing the avatar removes the file along with the
  // reference.
  EXPECT_FALSE(std::filesystem::exists(hub->files_dir() / mine));
  EXPECT_FALSE(hub->db().get_user(a.id)->avatar);
}

// Each case breaks a different rule, and the expected text shows which check answered. Kicking
// oneself, for instance, is a bad request and not a matter of rank.
TEST_F(Members, KickAndBanChecksInOrder) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& owner = add("owner", MemberRole::Owner);
  Person& kicker = add("kicker");
  Person& peer = add("peer");
  Person& plain = add("plain");
  // The bit 0x02 allows kicking but not banning, which is why the same caller is refused a ban on
  // the plain member below.
  const std::int64_t three = role("kick3", 0x02);
  const std::int64_t same = role("same3", 0);
  set_position(three, 3);
  // Puts the peer level with the kicker at position 3. Equal rank is enough to refuse; the target
  // needn't be higher.
  set_position(same, 3);
  give(kicker, {three});
  give(peer, {same});
  struct Case {
    Person* who;
    Request r;
    ErrorCode code;
    std::string text;
  };
  const std::vector<Case> cases{
      {&kicker, req::Kick{kicker.id}, ErrorCode::BadRequest, "you can't remove yourself"},
      {&kicker, req::Kick{"not-a-key"}, ErrorCode::NotFound, "No such member."},
      {&kicker, req::Ban{plain.id}, ErrorCode::Forbidden, "You don't have permission to ban members."},
      {&plain, req::Kick{kicker.id}, ErrorCode::Forbidden, "You don't have permission to kick members."},
      {&kicker, req::Kick{peer.id}, ErrorCode::Forbidden, "You can't remove someone with the same or a higher role."},
      {&admin, req::Ban{owner.id}, ErrorCode::Forbidden, "You can't remove someone with the same or a higher role."},
  };
  for (const auto& c : cases) {
    auto o = run(*c.who, c.r);
    EXPECT_EQ(refusal_text(o), c.text) << c.r.index();
    EXPECT_EQ(refusal_code(o), c.code) << c.r.index();
  }
  // The refused kick must not have touched the peer's row.
  EXPECT_TRUE(hub->db().get_user(peer.id));
}

// Who may remove whom, and what the row is afterwards: a kick deletes a
// member's row but never lifts a ban; a ban leaves a banned row, also for an
// id never seen.
TEST_F(Members, KickAndBanTableKeepsBans) {
  // Target is the state of the id before the request, After the state of its row afterwards;
  // "gone" means there is no row at all.
  enum class Target { member, banned, unknown };
  enum class After { member, banned, gone };
  struct Caller {
    const char* name;
    std::uint64_t perms;  // of a role at position 3; 0 with a built-in rank instead
    MemberRole rank;
  };
  const Caller callers[] = {{"kick only", 0x02, MemberRole::Member},
                            {"ban only", 0x04, MemberRole::Member},
                            {"admin", 0, MemberRole::Admin},
                            {"owner", 0, MemberRole::Owner}};
  int n = 0;
  // Four callers, three targets and two actions make 24 cases. Each one adds its own caller and
  // id, and n keeps the names apart, so no case sees the rows of another.
  for (const Caller& caller : callers) {
    for (Target target : {Target::member, Target::banned, Target::unknown}) {
      for (bool ban : {false, true}) {
        SCOPED_TRACE(fmt::format("{} {} a {}", caller.name, ban ? "bans" : "kicks",
                                 target == Target::member ? "member" : target == Target::banned ? "banned id" : "stranger"));
        Person& who = add(fmt::format("caller{}", n), caller.rank);
        if (caller.perms) {
          const std::int64_t r = role(fmt::format("r{}", n), caller.perms);
          // Targets hold no roles, so position 3 puts the caller above them and only the
          // permission bit can decide.
          set_position(r, 3);
          give(who, {r});
        }
        // Starts as an id the store doesn't know. The member case replaces it, the banned case
        // bans this same id, and the unknown case uses it as it is.
        std::string id = stranger();
        if (target == Target::member) {
          id = add(fmt::format("target{}", n)).id;
        } else if (target == Target::banned) {
          ASSERT_TRUE(hub->db().remove_member(id, true).ok());
        }
        ++n;
        // Admins and owners need no bit. For the "kick only" caller a ban tests 0x02 & 0x04, which
        // is 0, so it is refused, while a kick tests 0x02 & 0x02 and passes.
        const bool allowed = caller.rank != MemberRole::Member || (caller.perms & (ban ? 0x04 : 0x02));
        Request r = ban ? Request{req::Ban{id}} : Request{req::Kick{id}};
        auto o = run(who, r);
        if (allowed) {
          EXPECT_TRUE(is_ok(o)) << refusal_text(o);
        } else {
          EXPECT_EQ(refusal_code(o), ErrorCode::Forbidden);
          EXPECT_EQ(refusal_text(o), ban ? "You don't have permission to ban members."
                                         : "You don't have permission to kick members.");
        }
        // Starts from the row as it was, which is the right result for a refused request: it
        // changes nothing.
        After expected = target == Target::member ? After::member
                         : target == Target::banned ? After::banned
                                                    : After::gone;
        // An allowed ban ends in a banned row whatever was there before. An allowed kick leaves no
        // row, except that an id already banned stays banned.
        if (allowed) expected = ban ? After::banned : (target == Target::banned ? After::banned : After::gone);
        auto row = hub->db().get_user(id);
        const After after = !row ? After::gone : row->banned ? After::banned : After::member;
        // Compared as integers so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(after), static_cast<int>(expected));
      }
    }
  }
}

TEST_F(Members, KickSendsKickedThenMemberRemovedAndForgetsTheRow) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& target = add("target");
  Person& watcher = add("watcher");
  // Clears what setting up the three people left behind, so the exact count of two below holds.
  drain_all();
  ASSERT_TRUE(is_ok(run(admin, req::Kick{target.id})));
  // The target gets the reason first and then the same removal notice as everyone else. In the
  // other order it would learn that it is gone before learning why.
  auto got = events(target);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ev::Kicked>(got[0]));
  EXPECT_EQ(std::get<ev::Kicked>(got[0]).reason, "You were kicked from this server.");
  ASSERT_TRUE(std::holds_alternative<ev::MemberRemoved>(got[1]));
  EXPECT_EQ(std::get<ev::MemberRemoved>(got[1]).user_id, target.id);
  EXPECT_EQ(of_type<ev::MemberRemoved>(events(watcher)).size(), 1u);
  EXPECT_FALSE(hub->db().get_user(target.id));

  // Never a member: still fine, still announced; a ban leaves a banned row.
  const std::string nobody = stranger();
  // Kicking an unknown id isn't an error, so a client with an outdated member list gets an ok and
  // the notice that brings it up to date.
  ASSERT_TRUE(is_ok(run(admin, req::Kick{nobody})));
  EXPECT_EQ(of_type<ev::MemberRemoved>(events(watcher)).size(), 1u);
  ASSERT_TRUE(is_ok(run(admin, req::Ban{nobody})));
  // Stops the test here if there is no row, as the next line dereferences it.
  ASSERT_TRUE(hub->db().get_user(nobody));
  EXPECT_TRUE(hub->db().get_user(nobody)->banned);
}

TEST_F(Members, RelationsBothWays) {
  Person& a = add("a");
  Person& b = add("b");
  // Reading takes the events off the person's stream, so each check sees what came since the last
  // one for that person. An empty state means no relation.
  auto kinds = [&](Person& p) {
    std::vector<RelationState> out;
    for (const auto& e : of_type<ev::RelationUpdated>(events(p))) out.push_back(e.kind);
    return out;
  };
  ASSERT_TRUE(is_ok(run(a, req::FriendRequest{b.id})));
  EXPECT_EQ(kinds(a), std::vector<RelationState>{RelationKind::Outgoing});
  EXPECT_EQ(kinds(b), std::vector<RelationState>{RelationKind::Incoming});
  ASSERT_TRUE(is_ok(run(a, req::FriendRequest{b.id})));  // again: same events, nothing written
  EXPECT_EQ(kinds(a), std::vector<RelationState>{RelationKind::Outgoing});
  EXPECT_EQ(kinds(b), std::vector<RelationState>{RelationKind::Incoming});
  // a's request is still waiting, so b asking back works as an acceptance and both sides go
  // straight to Friend.
  ASSERT_TRUE(is_ok(run(b, req::FriendRequest{a.id})));  // the other way: friends at once
  EXPECT_EQ(kinds(a), std::vector<RelationState>{RelationKind::Friend});
  EXPECT_EQ(kinds(b), std::vector<RelationState>{RelationKind::Friend});
  // They are friends by now and no request is open, so there is nothing to accept.
  EXPECT_EQ(refusal_text(run(a, req::FriendAccept{b.id})), "There's no friend request from them.");
  ASSERT_TRUE(is_ok(run(a, req::FriendRemove{b.id})));
  EXPECT_EQ(kinds(a), std::vector<RelationState>{std::nullopt});
  EXPECT_EQ(kinds(b), std::vector<RelationState>{std::nullopt});
  ASSERT_TRUE(is_ok(run(b, req::FriendRequest{a.id})));
  ASSERT_TRUE(is_ok(run(a, req::FriendAccept{b.id})));
  // a's stream wasn't read after b's new request, so it holds both steps: Incoming from the
  // request, then Friend from the acceptance.
  EXPECT_EQ(kinds(a), (std::vector<RelationState>{RelationKind::Incoming, RelationKind::Friend}));
  drain_all();

  ASSERT_TRUE(is_ok(run(a, req::Block{b.id})));
  EXPECT_EQ(kinds(a), std::vector<RelationState>{RelationKind::Blocked});
  EXPECT_EQ(kinds(b), std::vector<RelationState>{std::nullopt});  // the blocked one sees nothing
  // Both refusals are worded without mentioning the block, in keeping with the plain empty
  // relation b was sent.
  EXPECT_EQ(refusal_text(run(b, req::FriendRequest{a.id})), "You can't add this person as a friend.");
  EXPECT_EQ(refusal_text(run(b, req::OpenDm{a.id})), "You can't message this person.");
  ASSERT_TRUE(is_ok(run(a, req::Unblock{b.id})));
  // The block ended the friendship for good: lifting it leaves no relation and doesn't bring
  // Friend back.
  EXPECT_EQ(kinds(a), std::vector<RelationState>{std::nullopt});

  // Argument checks.
  const std::string outsider = stranger();
  struct Case {
    Request r;
    std::string text;
  };
  // Badly formed ids come first, including a's own id with one letter too many. Then a's own id,
  // which each request refuses in its own words, and last a well-formed id that isn't a member.
  const std::vector<Case> cases{
      {req::FriendRequest{"x"}, "No such member."},
      {req::FriendAccept{a.id + "A"}, "No such member."},
      {req::Block{""}, "No such member."},
      {req::Unblock{"y"}, "No such member."},
      {req::OpenDm{"z"}, "No such member."},
      {req::FriendRemove{std::string(43, '?')}, "No such member."},
      {req::FriendRequest{a.id}, "That's you."},
      {req::FriendRequest{outsider}, "They aren't a member of this server."},
      {req::Block{a.id}, "You can't block yourself."},
      {req::OpenDm{a.id}, "you can't message yourself"},
      {req::OpenDm{outsider}, "They aren't a member of this server."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_text(run(a, c.r)), c.text) << c.r.index();
  // Removing a relation that never was still tells both.
  drain_all();
  ASSERT_TRUE(is_ok(run(a, req::FriendRemove{outsider})));
  EXPECT_EQ(kinds(a), std::vector<RelationState>{std::nullopt});
}

// The 200 open requests go straight into the store, addressed to ids that aren't members. With
// exactly 200 waiting the next one is refused, so 200 is the most a person can have.
TEST_F(Members, FriendRequestCap) {
  Person& a = add("a");
  Person& b = add("b");
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(hub->db().add_relation(a.id, stranger(), db::StoredRelation::Asked).ok());
  EXPECT_EQ(refusal_text(run(a, req::FriendRequest{b.id})), "You have a lot of friend requests waiting already.");
}

// Opening twice, once from each side, must lead to one and the same conversation.
TEST_F(Members, OpenDmOnceAndOnlyTheFirstTellsTheOther) {
  Person& a = add("a");
  Person& b = add("b");
  auto first = run(a, req::OpenDm{b.id});
  ASSERT_TRUE(first.ok()) << refusal_text(first);
  const Dm dm = std::get<ev::DmOpened>(first.value()).dm;
  EXPECT_EQ(dm.with, b.id);
  auto told = of_type<ev::DmOpened>(events(b));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].dm.id, dm.id);
  // Each side gets the conversation from its own view: with names b in a's reply and a in b's
  // event.
  EXPECT_EQ(told[0].dm.with, a.id);
  auto second = run(b, req::OpenDm{a.id});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(std::get<ev::DmOpened>(second.value()).dm.id, dm.id);
  // Covers the whole test: a got its own conversation only as the reply, and b opening it again
  // sent a nothing.
  EXPECT_TRUE(events(a).empty());
}

TEST_F(Members, CustomEmoji) {
  Person& a = add("a", MemberRole::Admin);
  Person& plain = add("plain");
  const std::string pic = picture(a, 1);
  const std::string pic2 = picture(a, 2);
  // Permission is checked before the arguments. The picture isn't an emoji yet, but the remove and
  // rename below are still refused for the missing right.
  EXPECT_EQ(refusal_text(run(plain, req::AddEmoji{"cat", pic, false})), "You don't have permission to add emoji.");
  EXPECT_EQ(refusal_text(run(plain, req::RemoveEmoji{pic})), "You don't have permission to remove emoji.");
  EXPECT_EQ(refusal_text(run(plain, req::RenameEmoji{pic, "x"})), "You don't have permission to rename emoji.");
  EXPECT_EQ(refusal_text(run(a, req::AddEmoji{"c", pic, false})), "Emoji names are 2–32 letters, numbers or underscores.");
  EXPECT_EQ(refusal_text(run(a, req::AddEmoji{"cat", std::string(32, 'd'), false})), "upload the picture first");
  ASSERT_TRUE(is_ok(run(a, req::AddEmoji{"cat", pic, false})));
  EXPECT_EQ(of_type<ev::ServerUpdated>(events(plain)).at(0).server.emojis.size(), 1u);
  // Names are compared without regard to case, so "CAT" collides with "cat". The message repeats
  // the name as it was asked for.
  EXPECT_EQ(refusal_text(run(a, req::AddEmoji{"CAT", pic2, false})), "There's already an emoji called :CAT:.");
  // Remove and rename find an emoji by its picture id, so one picture can't stand for two emoji.
  EXPECT_EQ(refusal_text(run(a, req::AddEmoji{"dog", pic, false})), "That picture is already one of this server's emoji.");
  ASSERT_TRUE(is_ok(run(a, req::AddEmoji{"dog", pic2, true})));
  // The search for a taken name has to leave out the emoji being renamed, or changing only the
  // case would collide with itself.
  ASSERT_TRUE(is_ok(run(a, req::RenameEmoji{pic, "Cat"})));  // itself in another case
  EXPECT_EQ(refusal_text(run(a, req::RenameEmoji{pic, "DOG"})), "There's already an emoji called :DOG:.");
  // The icon keeps using the picture: removing the emoji keeps the file.
  ASSERT_TRUE(hub->db().set_meta("icon", pic).ok());
  drain_all();
  ASSERT_TRUE(is_ok(run(a, req::RemoveEmoji{pic})));
  EXPECT_TRUE(std::filesystem::exists(hub->files_dir() / pic));
  EXPECT_EQ(of_type<ev::ServerUpdated>(events(plain)).size(), 1u);
  ASSERT_TRUE(is_ok(run(a, req::RemoveEmoji{pic2})));
  // Nothing refers to the second picture any more, so this time the file goes too, unlike the one
  // the icon still uses.
  EXPECT_FALSE(std::filesystem::exists(hub->files_dir() / pic2));
  drain_all();
  ASSERT_TRUE(is_ok(run(a, req::RemoveEmoji{pic2})));  // gone: ok, quiet
  EXPECT_TRUE(events(plain).empty());
}

TEST_F(Members, EmojiLimit) {
  Person& a = add("a", MemberRole::Admin);
  // Fills the store to the limit directly. The ids are padded to 32 hex digits (1000 becomes 3e8
  // after 29 zeros) and the names run from e0 to e249, so neither repeats.
  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE(hub->db().add_emoji(CustomEmoji{fmt::format("{:032x}", 1000 + i), fmt::format("e{}", i), false, a.id}).ok());
  // A properly uploaded picture and an unused name leave the limit as the only reason to refuse.
  const std::string pic = picture(a, 1);
  EXPECT_EQ(refusal_text(run(a, req::AddEmoji{"last", pic, false})),
            "This server already has 250 emoji, the most it can have.");
}

TEST_F(Members, RoleCreateAndLimits) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& manager = add("manager");
  Person& plain = add("plain");
  // The manager may manage roles (0x10) and holds one more bit, 0x01, to hand on.
  const std::int64_t mgr = role("mgr", 0x10 | 0x01);
  give(manager, {mgr});
  EXPECT_EQ(refusal_text(run(plain, req::CreateRole{"x", 0, 0, false})), "You don't have permission to manage roles.");
  // A blank and a zero-width space leave nothing visible, so the name counts as empty.
  EXPECT_EQ(refusal_text(run(manager, req::CreateRole{" \u200B", 0, 0, false})), "role name is empty");
  // The manager holds 0x11, which doesn't include 0x02. Otherwise a manager could gain new rights
  // by way of a new role.
  EXPECT_EQ(refusal_text(run(manager, req::CreateRole{"x", 0, 0x02, false})),
            "You can't create a role with permissions you don't have.");
  // Role names may be "@everyone", unlike member names. The manager doesn't hold 0x100 either, yet
  // the request passes: unknown high bits are dropped and not held against the caller.
  ASSERT_TRUE(is_ok(run(manager, req::CreateRole{"@everyone", 0xFF123456, 0x101, true})));
  auto up = of_type<ev::RoleUpserted>(events(plain));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].role.name, "@everyone");
  // Only the low 24 bits of the colour are kept: 0xFF123456 becomes 0x123456.
  EXPECT_EQ(up[0].role.color, 0x123456u);
  EXPECT_EQ(up[0].role.perms, 0x01u);  // high bits dropped
  // A new role goes below the manager's own, so making one never produces a role that outranks its
  // maker.
  EXPECT_LT(up[0].role.position, hub->db().find_role(mgr)->position);
  while (hub->db().list_roles().size() < 99) role("r", 0);
  // The loop stops at 99 roles, counting the two made above. This one is the 100th and still fits;
  // the next is refused even for an admin.
  ASSERT_TRUE(is_ok(run(admin, req::CreateRole{"100th", 0, 0, false})));
  EXPECT_EQ(refusal_text(run(admin, req::CreateRole{"101st", 0, 0, false})),
            "this server has the most roles it can have (100)");
}

TEST_F(Members, RoleUpdateRankPermsAndShift) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& m = add("m");
  const std::int64_t top = role("top", 0);
  const std::int64_t five = role("five", 0x10 | 0x01);
  const std::int64_t four = role("four", 0);
  set_position(top, 9);
  set_position(five, 5);
  set_position(four, 4);
  give(m, {five});
  // Names the role and leaves every other field unset. Each step then fills in only what it wants
  // to change, and unset fields keep their stored value.
  auto upd = [](std::int64_t id) {
    req::UpdateRole r;
    r.role_id = id;
    return r;
  };
  EXPECT_EQ(refusal_text(run(m, upd(999))), "No such role.");
  // The member's highest role is "five" itself. A role has to be strictly below that to be edited,
  // so one's own is out of reach.
  EXPECT_EQ(refusal_text(run(m, upd(five))), "That role is at or above your own highest role.");
  auto empty_name = upd(four);
  empty_name.name = "  ";
  EXPECT_EQ(refusal_text(run(m, empty_name)), "role name is empty");
  auto perms = upd(four);
  // The role has no permissions yet, so this would switch on 0x02, a bit the member doesn't hold
  // (0x10 and 0x01).
  perms.perms = 0x02;
  EXPECT_EQ(refusal_text(run(m, perms)), "You can only change permissions you have yourself.");
  perms.perms = 0x01 | 0x300;  // a bit the member has; high bits dropped
  ASSERT_TRUE(is_ok(run(m, perms)));
  EXPECT_EQ(hub->db().find_role(four)->perms, 0x01u);
  auto up = upd(four);
  // The size of the shift doesn't carry the role further: 7 still means one step up, from position
  // 4 towards "five" at 5.
  up.shift = 7;  // the neighbour above is the member's own role
  EXPECT_EQ(refusal_text(run(m, up)), "You can't move a role above your own highest role.");

  // An admin moves "five" above "top": one swap, two events, neighbour first.
  drain_all();
  auto lift = upd(five);
  // A shift of 3 also moves one place. The two roles trade positions, so "five" goes from 5 to 9
  // and "top" from 9 to 5.
  lift.shift = 3;
  // The bits above the low 24 are dropped, which leaves 0xABCDEF.
  lift.color = 0x1ABCDEF;
  ASSERT_TRUE(is_ok(run(admin, lift)));
  auto evs = of_type<ev::RoleUpserted>(events(m));
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].role.id, top);
  EXPECT_EQ(evs[0].role.position, 5);
  EXPECT_EQ(evs[1].role.id, five);
  EXPECT_EQ(evs[1].role.position, 9);
  EXPECT_EQ(evs[1].role.color, 0xABCDEFu);
  // Already first: the position stays, other fields change.
  auto again = upd(five);
  again.shift = 1;
  again.hoist = true;
  ASSERT_TRUE(is_ok(run(admin, again)));
  EXPECT_EQ(hub->db().find_role(five)->position, 9);
  EXPECT_TRUE(hub->db().find_role(five)->hoist);
  // Equal positions: the moved role goes one past, the other stays.
  set_position(four, 5);
  // The swap left "top" at 5, so "four" is now level with it and trading places would change
  // nothing. It goes to 5 + 1 = 6 instead, and only one role has an event to send.
  auto down = upd(four);
  // Positive shifts move a role up, whatever the variable is called.
  down.shift = 1;
  drain_all();
  ASSERT_TRUE(is_ok(run(admin, down)));
  EXPECT_EQ(hub->db().find_role(four)->position, 6);
  EXPECT_EQ(hub->db().find_role(top)->position, 5);
  EXPECT_EQ(of_type<ev::RoleUpserted>(events(m)).size(), 1u);
}

// Deleting a role changes the role list of everyone who held it, so each of the three holders is
// announced again.
TEST_F(Members, RoleDeleteTellsEveryHolder) {
  Person& admin = add("admin", MemberRole::Admin);
  Person& x = add("x");
  Person& y = add("y");
  Person& z = add("z");
  const std::int64_t r = role("gone", 0);
  for (Person* p : {&x, &y, &z}) give(*p, {r});
  drain_all();
  ASSERT_TRUE(is_ok(run(admin, req::DeleteRole{r})));
  auto evs = events(admin);
  EXPECT_EQ(of_type<ev::RoleDeleted>(evs).size(), 1u);
  EXPECT_EQ(of_type<ev::MemberUpserted>(evs).size(), 3u);
  // The deletion comes before the member updates, so clients drop the role first and then take in
  // the shorter lists.
  EXPECT_TRUE(std::holds_alternative<ev::RoleDeleted>(evs.at(0)));
  EXPECT_TRUE(is_ok(run(admin, req::DeleteRole{r})));  // gone: ok
  EXPECT_TRUE(events(admin).empty());
  // The role no longer exists, but the answer is about permission: that check comes before the
  // lookup.
  EXPECT_EQ(refusal_text(run(x, req::DeleteRole{r})), "You don't have permission to manage roles.");
}

// Two rules are tested together: whose roles may be changed, and which roles may be given or
// taken. The second looks only at the difference between the old and new set.
TEST_F(Members, SetMemberRolesHierarchy) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& admin = add("admin", MemberRole::Admin);
  Person& m = add("m");
  Person& low = add("low");
  Person& peer = add("peer");
  const std::int64_t mine = role("mine", 0x10);  // position 0
  const std::int64_t below = role("below", 0);  // -1
  const std::int64_t strong = role("strong", 0x04);  // -2, carries a bit m lacks
  give(m, {mine});
  // The peer gets the same role as m, so they are level and m can't touch the peer's roles at all.
  give(peer, {mine});
  give(low, {strong});
  struct Case {
    Person* who;
    req::SetMemberRoles r;
    ErrorCode code;
    std::string text;
  };
  // m may edit its own roles, but dropping "mine" is refused as that role isn't below m. In the
  // last case "mine" is on both sides and isn't checked; the added "strong" fails for its 0x04.
  const std::vector<Case> cases{
      {&m, {stranger(), {}}, ErrorCode::NotFound, "No such member."},
      {&m, {peer.id, {}}, ErrorCode::Forbidden, "You can only change the roles of people below you."},
      {&admin, {owner.id, {}}, ErrorCode::Forbidden, "Only the owner can change the owner's roles."},
      {&m, {low.id, {strong, mine}}, ErrorCode::Forbidden, "\"mine\" is at or above your own highest role."},
      {&m, {m.id, {}}, ErrorCode::Forbidden, "\"mine\" is at or above your own highest role."},
      {&m, {m.id, {mine, strong}}, ErrorCode::Forbidden, "\"strong\" has permissions you don't have."},
  };
  for (const auto& c : cases) {
    auto o = run(*c.who, c.r);
    EXPECT_EQ(refusal_text(o), c.text) << c.r.user_id;
    EXPECT_EQ(refusal_code(o), c.code);
  }
  // Taking a role away that carries a bit the member lacks is fine when below.
  ASSERT_TRUE(is_ok(run(m, req::SetMemberRoles{low.id, {below, below, 777}})));
  EXPECT_EQ(hub->db().member_role_ids(low.id), std::vector<std::int64_t>{below});
  // "mine" is unchanged and so passes, and "below" is under m's rank with no permissions of its
  // own, so m can give it to itself.
  ASSERT_TRUE(is_ok(run(m, req::SetMemberRoles{m.id, {mine, below}})));
  EXPECT_EQ(hub->db().member_role_ids(m.id), (std::vector<std::int64_t>{mine, below}));
  // The owner's stream covers the whole test: two updates for the two accepted requests, and
  // nothing for the six refused ones.
  EXPECT_EQ(of_type<ev::MemberUpserted>(events(owner)).size(), 2u);
}

// This sets the built-in rank, not the custom roles. An admin can't hand it out, not even the
// admin rank it holds itself.
TEST_F(Members, SetRoleIsTheOwnersAlone) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& admin = add("admin", MemberRole::Admin);
  Person& m = add("m");
  const std::string banned = stranger();
  // Leaves a row marked as banned, so the id is in the store but must still be answered like one
  // that isn't a member.
  ASSERT_TRUE(hub->db().remove_member(banned, true).ok());
  struct Case {
    Person* who;
    req::SetRole r;
    ErrorCode code;
    std::string text;
  };
  // Ownership is fixed from both ends: the owner can't step down, and can't name another owner.
  // Both get the same text.
  const std::vector<Case> cases{
      {&owner, {"bad", MemberRole::Admin}, ErrorCode::NotFound, "No such member."},
      {&admin, {m.id, MemberRole::Admin}, ErrorCode::Forbidden, "Only the owner can change roles."},
      {&owner, {owner.id, MemberRole::Member}, ErrorCode::BadRequest, "ownership can't be changed here"},
      {&owner, {m.id, MemberRole::Owner}, ErrorCode::BadRequest, "ownership can't be changed here"},
      {&owner, {banned, MemberRole::Admin}, ErrorCode::NotFound, "No such member."},
  };
  for (const auto& c : cases) {
    auto o = run(*c.who, c.r);
    EXPECT_EQ(refusal_text(o), c.text);
    EXPECT_EQ(refusal_code(o), c.code);
  }
  ASSERT_TRUE(is_ok(run(owner, req::SetRole{m.id, MemberRole::Admin})));
  EXPECT_EQ(hub->db().get_user(m.id)->role, MemberRole::Admin);
  auto up = of_type<ev::MemberUpserted>(events(admin));
  // One update only, so the refused requests before it announced nothing.
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].member.role, MemberRole::Admin);
}

}  // namespace
}  // namespace tovra::opstest
