// Channel, invite, community-settings and bug-inbox arms, and the shared
// permission rules, over a real store.
#include "server/hub/ops_channels.h"

#include <fmt/format.h>

#include <fstream>

#include "server/hub/permissions.h"
#include "server/hub/tests/ops_fixture.h"

namespace tovra::opstest {
namespace {

using conn::Permissions;

// Sends requests straight to the dispatcher with run() and checks the outcome returned to the
// caller, the events another member receives, and what the store or the files directory then
// holds. The watching member is added before the request, so that a live session is there to get
// the event. events() empties the inbox it reads, so each call shows just what came since the last
// one, and a test reads it between steps it wants to tell apart.
class Channels : public Ops {
 protected:
  // A member holding one role with `perms` at `position`-ish (roles go below
  // the existing ones).
  Person& with_role(const std::string& name, std::uint64_t perms) {
    Person& p = add(name);
    auto role = hub->db().create_role(name + "-role", 0, perms, false);
    EXPECT_TRUE(role.ok());
    EXPECT_TRUE(hub->db().set_member_roles(p.id, {role->id}).ok());
    return p;
  }
};

// Bit 0x40 is MENTION_EVERYONE, and 0x01 is enough to create channels but not to change the
// server's settings or icon. An admin has every bit without holding a role, yet GIF search and bug
// reports stay with the owner, so those operations must check the rank and not a bit.
TEST_F(Channels, PermissionBitsAndOwnerOnlyOperations) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& admin = add("admin", MemberRole::Admin);
  Person& plain = add("plain");
  Person& everyone_only = with_role("mention", 0x40);
  Person& channels = with_role("chan", 0x01);
  EXPECT_EQ(conn::my_permissions(*admin.ctx), Permissions::All);
  EXPECT_EQ(conn::my_permissions(*everyone_only.ctx), Permissions::MENTION_EVERYONE);

  req::CreateChannel cc;
  cc.name = "x";
  struct Case {
    Person* who;
    Request r;
    ErrorCode code;
    std::string text;
  };
  // The owner's rows can't fail for lack of rank, so what they get back comes from the request
  // itself: an id that doesn't exist, or a kind of request that is not accepted here.
  const std::vector<Case> cases{
      {&plain, cc, ErrorCode::Forbidden, "You don't have permission to manage channels."},
      {&everyone_only, cc, ErrorCode::Forbidden, "You don't have permission to manage channels."},
      {&everyone_only, req::UpdateChannel{1, "y", std::nullopt}, ErrorCode::Forbidden,
       "You don't have permission to manage channels."},
      {&plain, req::DeleteChannel{1}, ErrorCode::Forbidden, "You don't have permission to manage channels."},
      {&channels, req::UpdateServer{"n", std::nullopt}, ErrorCode::Forbidden,
       "You don't have permission to change the server's settings."},
      {&channels, req::SetServerIcon{std::nullopt}, ErrorCode::Forbidden,
       "You don't have permission to change the server's icon."},
      {&admin, req::SetGiphyKey{"abc"}, ErrorCode::Forbidden, "Only the server's owner can set up GIF search."},
      {&admin, req::ListBugs{}, ErrorCode::Forbidden, "Only the server's owner can read bug reports."},
      {&admin, req::SetBugStatus{1, BugStatus::Fixed}, ErrorCode::Forbidden,
       "Only the server's owner can approve bug reports."},
      {&admin, req::SetBugReports{true}, ErrorCode::Forbidden, "Only the server's owner can do that."},
      {&owner, req::SetBugStatus{99, BugStatus::Fixed}, ErrorCode::NotFound, "That report is gone."},
      {&owner, req::UpdateChannel{999, "y", std::nullopt}, ErrorCode::NotFound, "No such channel."},
      {&owner, req::Login{}, ErrorCode::BadRequest, "already logged in"},
      {&owner, req::ReportBug{}, ErrorCode::BadRequest, "send bug reports instead of logging in"},
      {&owner, req::Unknown{}, ErrorCode::BadRequest, "This server is older than your app and can't do that yet."},
  };
  for (const auto& c : cases) {
    auto o = run(*c.who, c.r);
    EXPECT_EQ(refusal_text(o), c.text) << c.r.index();
    EXPECT_EQ(refusal_code(o), c.code) << c.r.index();
  }
  // Both create a channel named x, so a name may be used twice.
  EXPECT_TRUE(is_ok(run(channels, cc)));
  EXPECT_TRUE(is_ok(run(admin, cc)));
}

// The short and long ids fail on length; the 43 exclamation marks have the right length and fail
// on their characters. A malformed id is answered as a missing member, not as a bad request.
TEST(UserIds, OnlyFortyThreeCharacterKeysPass) {
  auto key = crypto::new_identity();
  const std::string id = key.user_id();
  EXPECT_TRUE(conn::valid_user_id(id));
  EXPECT_FALSE(conn::valid_user_id(id.substr(0, 42)));
  EXPECT_FALSE(conn::valid_user_id(id + "A"));
  EXPECT_FALSE(conn::valid_user_id(std::string(43, '!')));
  auto e = conn::require_valid_user_id("short");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, ErrorCode::NotFound);
  EXPECT_EQ(e->message, "No such member.");
}

// Owner and admin have ranks of their own without holding a role, while others rank by role
// position: the first role made takes 0 and the next goes below it at -1. A member without a role
// and an id nobody has both come out as kNoRank.
TEST_F(Channels, RanksFollowRolesAndRanksOfOwnerAndAdmin) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& admin = add("admin", MemberRole::Admin);
  Person& bare = add("bare");
  Person& high = with_role("high", 0);  // first role: position 0
  Person& low = with_role("low", 0);    // below it: -1
  EXPECT_EQ(conn::rank_of(*hub, owner.id), conn::kOwnerRank);
  EXPECT_EQ(conn::rank_of(*hub, admin.id), conn::kAdminRank);
  EXPECT_EQ(conn::rank_of(*hub, bare.id), conn::kNoRank);
  EXPECT_EQ(conn::rank_of(*hub, "nobody"), conn::kNoRank);
  EXPECT_EQ(conn::rank_of(*hub, high.id), 0);
  EXPECT_EQ(conn::rank_of(*hub, low.id), -1);
  EXPECT_TRUE(conn::outranks_position(*high.ctx, -1));
  // Outranking is strict: a role at 0 stands above -1 but not above another 0.
  EXPECT_FALSE(conn::outranks_position(*high.ctx, 0));
  EXPECT_TRUE(conn::outranks_position(*admin.ctx, 1000));
}

TEST_F(Channels, CreateUpdateDeleteWithEvents) {
  Person& a = add("a", MemberRole::Admin);
  Person& b = add("b");
  req::CreateChannel text;
  // A text name is trimmed, lower-cased and hyphenated to big-news; the voice name below keeps its
  // capital letters, with the double space made single.
  text.name = "  Big News ";
  ASSERT_TRUE(is_ok(run(a, text)));
  req::CreateChannel voice{"Big  News", ChannelKind::Voice};
  ASSERT_TRUE(is_ok(run(a, voice)));
  // U+200B is a zero-width space; a name made of that and blanks would look nameless, so it counts
  // as empty.
  EXPECT_EQ(refusal_text(run(a, req::CreateChannel{" \u200B ", ChannelKind::Text})), "channel name is empty");
  auto ups = of_type<ev::ChannelUpserted>(events(b));
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].channel.name, "big-news");
  EXPECT_EQ(ups[1].channel.name, "Big News");
  const std::int64_t id = ups[0].channel.id;

  EXPECT_EQ(refusal_text(run(a, req::UpdateChannel{id, "  ", std::nullopt})), "empty name");
  // The input is 409 characters. The newline and the 0x7f go first, leaving 407, and the cut to
  // 300 comes after: lineone is 7, plus 293 of the t's. Cutting first would leave only 291 of
  // them.
  ASSERT_TRUE(is_ok(run(a, req::UpdateChannel{id, std::nullopt, "line\none\x7f" + std::string(400, 't')})));
  auto up = of_type<ev::ChannelUpserted>(events(b));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].channel.topic, "lineone" + std::string(293, 't'));
  EXPECT_EQ(up[0].channel.name, "big-news");
  ASSERT_TRUE(is_ok(run(a, req::UpdateChannel{id, std::nullopt, ""})));
  EXPECT_EQ(of_type<ev::ChannelUpserted>(events(b))[0].channel.topic, "");

  ASSERT_TRUE(is_ok(run(a, req::DeleteChannel{id})));
  auto del = of_type<ev::ChannelDeleted>(events(b));
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].channel_id, id);
  EXPECT_TRUE(is_ok(run(a, req::DeleteChannel{id})));  // gone already: ok, no event
  EXPECT_TRUE(events(b).empty());
  // A direct-message channel is out of reach here.
  auto dm = hub->db().open_dm(a.id, b.id);
  ASSERT_TRUE(dm.ok());
  // The admin takes part in this conversation and may manage channels, yet gets the same answer as
  // for an id that doesn't exist.
  EXPECT_EQ(refusal_text(run(a, req::UpdateChannel{dm->channel_id, "x", std::nullopt})), "No such channel.");
}

TEST_F(Channels, InvitesCapAndExpiry) {
  Person& a = add("a");
  auto o = run(a, req::CreateInvite{std::nullopt, 40'000'000});
  ASSERT_TRUE(o.ok()) << refusal_text(o);
  auto inv = std::get<ev::InviteCreated>(o.value());
  EXPECT_EQ(inv.code.size(), 10u);
  // The letters i, l and o and the digits 0 and 1 are not in the alphabet, so look-alikes can't be
  // mixed up when a code is typed.
  EXPECT_EQ(inv.code.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789"), std::string::npos);
  EXPECT_EQ(inv.link, hub->invite_link(inv.code));
  EXPECT_TRUE(hub->db().invite_grants_role(inv.code).has_value());
  // Already expired, and never usable: neither counts as live.
  ASSERT_TRUE(run(a, req::CreateInvite{std::nullopt, 0}).ok());
  ASSERT_TRUE(run(a, req::CreateInvite{0, std::nullopt}).ok());
  EXPECT_EQ(hub->db().count_live_invites_by(a.id), 1);
  // Starts at 1 because the first invite is still live: 24 more make 25, and the next is refused.
  // The two dead ones above don't use up the cap.
  for (int i = 1; i < 25; ++i) ASSERT_TRUE(run(a, req::CreateInvite{}).ok()) << i;
  auto refused = run(a, req::CreateInvite{});
  EXPECT_EQ(refusal_code(refused), ErrorCode::BadRequest);
  EXPECT_EQ(refusal_text(refused), "You've made a lot of invite links already. Use one of those.");
}

TEST_F(Channels, ServerSettingsIconAndGifKey) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& b = add("b");
  // A run of spaces in the name shrinks to one, while the newline in the description is dropped
  // without a space in its place.
  ASSERT_TRUE(is_ok(run(owner, req::UpdateServer{"  My   Place ", "about\nus"})));
  auto up = of_type<ev::ServerUpdated>(events(b));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].server.name, "My Place");
  EXPECT_EQ(up[0].server.description, "aboutus");
  ASSERT_TRUE(is_ok(run(owner, req::UpdateServer{"   ", std::nullopt})));  // name stays, still announced
  up = of_type<ev::ServerUpdated>(events(b));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].server.name, "My Place");

  const std::string pic = picture(owner, 1);
  const std::string theirs = picture(b, 2);
  // The file exists, but it is b's: the caller has to own the picture to make it the icon.
  EXPECT_EQ(refusal_text(run(owner, req::SetServerIcon{theirs})), "upload the picture first");
  ASSERT_TRUE(is_ok(run(owner, req::SetServerIcon{pic})));
  ASSERT_TRUE(is_ok(run(owner, req::SetServerIcon{pic})));  // the same again keeps the file
  EXPECT_TRUE(std::filesystem::exists(hub->files_dir() / pic));
  EXPECT_EQ(hub->server_info().icon, pic);
  ASSERT_TRUE(is_ok(run(owner, req::SetServerIcon{std::nullopt})));
  EXPECT_EQ(hub->db().get_meta("icon"), "");
  EXPECT_FALSE(std::filesystem::exists(hub->files_dir() / pic));
  EXPECT_FALSE(hub->db().get_file(pic));

  const std::string bad =
      "that doesn't look like a GIPHY API key (letters and numbers, from https://developers.giphy.com)";
  // Blanks are trimmed before the length check: 67 characters come in and the 64 left are the most
  // allowed, as 65 are refused next. A space inside the key isn't trimmed and fails.
  EXPECT_TRUE(is_ok(run(owner, req::SetGiphyKey{"  " + std::string(64, 'k') + " "})));
  EXPECT_EQ(hub->server_info().giphy_key, std::string(64, 'k'));
  EXPECT_EQ(refusal_text(run(owner, req::SetGiphyKey{std::string(65, 'k')})), bad);
  EXPECT_EQ(refusal_text(run(owner, req::SetGiphyKey{"ab cd"})), bad);
  EXPECT_TRUE(is_ok(run(owner, req::SetGiphyKey{""})));
  EXPECT_EQ(hub->server_info().giphy_key, "");
}

TEST_F(Channels, OwnersBugInbox) {
  Person& owner = add("owner", MemberRole::Owner);
  Person& b = add("b");
  ASSERT_TRUE(is_ok(run(owner, req::SetBugReports{true})));
  EXPECT_EQ(hub->db().get_meta("bug_reports"), "1");
  EXPECT_TRUE(of_type<ev::ServerUpdated>(events(b)).at(0).server.bug_reports);
  BugReport r;
  r.title = "crash";
  auto id = hub->db().insert_bug_report(r);
  ASSERT_TRUE(id.ok());
  auto list = run(owner, req::ListBugs{});
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(std::get<ev::Bugs>(list.value()).reports.size(), 1u);
  ASSERT_TRUE(is_ok(run(owner, req::SetBugStatus{*id, BugStatus::Approved})));
  // The report was put straight into the store and listing announces nothing, so the one event
  // comes from the status change; an approved report no longer counts as new.
  auto up = of_type<ev::ServerUpdated>(events(b));
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].server.new_bug_reports, 0u);
  ASSERT_TRUE(is_ok(run(owner, req::SetBugReports{false})));
  EXPECT_EQ(hub->db().get_meta("bug_reports"), "");
}

}  // namespace
}  // namespace tovra::opstest
