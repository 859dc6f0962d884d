// Hub::login without a network: invites, bans, the wrong-invite throttle and
// the join bucket, on a frozen monotonic clock.
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// Calls Hub::login directly on a hub over a real store file, so a test sees each refusal, or its
// absence, without a connection. Time comes from an atomic nanosecond count that moves only
// through advance(), so joins in a loop fall on one instant and the limits can be tested to the
// second. The clock lambda holds its own shared pointer to that count. Each join() uses a new
// identity and so counts as another newcomer; an empty result means admitted.
struct Rules : ::testing::Test {
  Rules() {
    auto db = db::Db::open(dir.path() / "tovra.db");
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(db->create_invite("many", "", std::nullopt, std::nullopt, MemberRole::Member).ok());
    EXPECT_TRUE(db->create_invite("once", "", 1, std::nullopt, MemberRole::Member).ok());
    EXPECT_TRUE(db->create_invite("admin", "", 1, std::nullopt, MemberRole::Admin).ok());
    EXPECT_TRUE(db->create_invite("owner", "", std::nullopt, std::nullopt, MemberRole::Owner).ok());
    hub::HubOptions o;
    auto p = ns;
    o.clock = [p] { return hub::MonoTime(std::chrono::nanoseconds(p->load())); };
    hub = hub::Hub::create(std::move(*db), test_identity().fingerprint, "h", 7766, dir.path() / "files", o);
  }
  void advance(std::chrono::seconds s) { ns->fetch_add(std::chrono::nanoseconds(s).count()); }
  std::optional<hub::Refusal> join(const std::string& code, const hub::IpAddress& from = addr) {
    return hub->login(crypto::new_identity().user_id(), "n", code, from);
  }
  static inline const hub::IpAddress addr = hub::IpAddress::v4({192, 0, 2, 1});
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  TempDir dir;
  std::shared_ptr<hub::Hub> hub;
};

// Ten wrong codes at one instant use up the address's allowance, and the block ends exactly 600
// seconds later: refused at 599, admitted at 600. The refused tries in between do not extend it.
TEST_F(Rules, TenthWrongInviteGetsItsOwnErrorEleventhIsThrottledUntilTheWindowEnds) {
  for (int i = 0; i < 10; ++i) {
    auto r = join("wrong");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, "That invite doesn't exist.");
  }
  auto r = join("many");  // even a good invite
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, ErrorCode::RateLimited);
  EXPECT_EQ(r->message, "Too many wrong invite links from your address. Try again in a few minutes.");
  EXPECT_FALSE(join("many", hub::IpAddress::v4({192, 0, 2, 2}))) << "other addresses are not affected";
  advance(std::chrono::seconds(599));
  EXPECT_TRUE(join("many"));
  advance(std::chrono::seconds(1));
  EXPECT_FALSE(join("many"));
}

// The bucket holds 30 joins and regains one token per 30 seconds. A refusal here must not redeem
// the invite, or the newcomer would lose a one-use code without getting in.
TEST_F(Rules, JoinBucketRefusesTheThirtyFirstWithoutUsingUpTheInvite) {
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(join("many")) << i;
  auto r = join("once");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, ErrorCode::RateLimited);
  EXPECT_EQ(r->message, "Lots of people are joining right now. Try again in a few minutes.");
  EXPECT_FALSE(join("owner")) << "owner invites are never throttled";
  advance(std::chrono::seconds(30));  // one token
  EXPECT_FALSE(join("once")) << "the refused join left the one-use invite unused";
  // The one token regained went to the join just above, so the bucket is empty again.
  EXPECT_TRUE(join("many"));
  // A wrong invite gives its token back: the refusal is about the invite.
  advance(std::chrono::seconds(30));
  EXPECT_EQ(join("once")->message, "That invite has already been used.");
  EXPECT_FALSE(join("many"));
}

TEST_F(Rules, ExistingMembersIgnoreBadInvitesAndRiseWithHigherOnes) {
  const std::string me = crypto::new_identity().user_id();
  ASSERT_FALSE(hub->login(me, "Me", std::string("many"), addr));
  // Twelve is past the limit of ten, so had these been counted, the newcomer from the same address
  // below would be throttled.
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(hub->login(me, "Me", std::string("wrong"), addr));
  EXPECT_FALSE(join("many")) << "no wrong attempt was counted for a member";
  ASSERT_FALSE(hub->login(me, "Renamed", std::string("admin"), addr));
  auto row = hub->db().get_user(me);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->role, MemberRole::Admin);
  EXPECT_EQ(row->name, "Renamed");
  EXPECT_EQ(hub->db().redeem_invite("admin").ok() &&
                std::holds_alternative<db::InviteProblem>(*hub->db().redeem_invite("admin")),
            true);
}

// The ban is recorded for an id that never joined, and it outweighs even an owner invite.
TEST_F(Rules, BannedMembersAreRefusedWhateverTheInvite) {
  const std::string me = crypto::new_identity().user_id();
  ASSERT_TRUE(hub->db().remove_member(me, true).ok());
  auto r = hub->login(me, "Me", std::string("owner"), addr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, ErrorCode::Banned);
  EXPECT_EQ(r->message, "You are banned from this server.");
}

}  // namespace
}  // namespace tovra::hubtest
