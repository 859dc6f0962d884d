// Member arms end to end over QUIC on loopback: removals close connections,
// bans hold at the next login, relations and direct messages reach the right
// people, and rank limits role edits.
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// Looks only at the last frame, because events caused by the request come ahead of its answer. An
// empty list counts as a failure, so back() is never called on one.
bool replied_ok(const std::vector<ServerFrame>& frames) {
  return !frames.empty() && std::holds_alternative<ev::Ok>(frames.back().ev);
}

// Bo stays connected while Kim is kicked and reads nothing until the ban, so Kim's removal may
// still be waiting in Bo's stream.
TEST(MembersLoopback, KickClosesTheConnectionAfterTheNoticeAndABanHoldsAtLogin) {
  Community c;
  auto owner = crypto::new_identity();
  auto kicked = crypto::new_identity();
  auto banned = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto o = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await o.login(owner, kOwnerCode, "Owner")));
    auto k = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await k.login(kicked, kMemberCode, "Kim")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(banned, kMemberCode, "Bo")));

    Request kick = req::Kick{kicked.user_id()};
    EXPECT_TRUE(replied_ok(co_await call(o, 2, kick)));
    auto f1 = co_await next_relevant(k);
    auto* notice = std::get_if<ev::Kicked>(&f1.ev);
    EXPECT_TRUE(notice && notice->reason == "You were kicked from this server.");
    auto f2 = co_await next_relevant(k);
    auto* gone = std::get_if<ev::MemberRemoved>(&f2.ev);
    EXPECT_TRUE(gone && gone->user_id == kicked.user_id());
    // The clock starts once Kim has read both notices. The connection must then stay open for at
    // least 250 ms, so a close sent right behind the notices fails the test.
    const auto start = std::chrono::steady_clock::now();
    auto info = co_await k.conn.closed();
    EXPECT_TRUE(info.ok() && info->code == 4 && info->reason == "removed") << (info.ok() ? info->text() : info.message());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    Request ban = req::Ban{banned.user_id()};
    EXPECT_TRUE(replied_ok(co_await call(o, 3, ban)));
    auto bf = co_await next_relevant(b);
    // Skips at most one frame, so the check passes whether or not that removal is the next thing
    // Bo reads.
    if (std::holds_alternative<ev::MemberRemoved>(bf.ev)) bf = co_await next_relevant(b);  // Kim's removal
    auto* bn = std::get_if<ev::Kicked>(&bf.ev);
    EXPECT_TRUE(bn && bn->reason == "You were banned from this server.");
    auto binfo = co_await b.conn.closed();
    EXPECT_TRUE(binfo.ok() && binfo->code == 4);
    auto again = co_await TestClient::connect(c);
    // This code let Bo in the first time and lets Kim back in below, so the refusal comes from the
    // ban and not from the invite.
    auto err = error_of(co_await again.login(banned, kMemberCode, "Bo"));
    EXPECT_TRUE(err && err->code == ErrorCode::Banned) << (err ? err->message : "no error");
    // A kicked member may come back with an invite.
    auto back = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await back.login(kicked, kMemberCode, "Kim")));
  });
}

// The members share one running story: every relation frame has to be read off before the next
// step, or a later check would get an old one.
TEST(MembersLoopback, RelationsDirectMessagesAndRoleRank) {
  Community c;
  auto owner = crypto::new_identity();
  auto ann = crypto::new_identity();
  auto ben = crypto::new_identity();
  auto cid = crypto::new_identity();
  auto high = c.hub->db().create_role("high", 0, 0, false);
  // Created second, so it ranks below "high". The bit 0x10 lets its holder manage roles, which
  // leaves rank as the only reason for the refusal at the end.
  auto mgr = c.hub->db().create_role("mgr", 0, 0x10, false);
  ASSERT_TRUE(high.ok() && mgr.ok());
  c.run([&]() -> asio::awaitable<void> {
    auto o = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await o.login(owner, kOwnerCode, "Owner")));
    auto a = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.login(ann, kMemberCode, "Ann")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(ben, kMemberCode, "Ben")));
    auto third = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await third.login(cid, kMemberCode, "Cy")));

    // Request, accept, remove, block: each side sees its own view.
    // "none" when the frame is no relation_updated at all.
    auto kind_of = [](const ServerFrame& f) -> std::string {
      auto* r = std::get_if<ev::RelationUpdated>(&f.ev);
      if (!r) return "none";
      return r->kind ? std::to_string(static_cast<int>(*r->kind)) : "null";
    };
    auto k = [](RelationKind x) { return std::to_string(static_cast<int>(x)); };
    Request ask = req::FriendRequest{ben.user_id()};
    Request accept = req::FriendAccept{ann.user_id()};
    Request remove = req::FriendRemove{ben.user_id()};
    Request block = req::Block{ben.user_id()};
    // The asker's own relation event comes before the reply, so it is the front frame here and in
    // the next three calls.
    auto r1 = co_await call(a, 2, ask);
    EXPECT_EQ(kind_of(r1.front()), k(RelationKind::Outgoing));
    EXPECT_EQ(kind_of(co_await next_relevant(b)), k(RelationKind::Incoming));
    auto r2 = co_await call(b, 2, accept);
    EXPECT_EQ(kind_of(r2.front()), k(RelationKind::Friend));
    EXPECT_EQ(kind_of(co_await next_relevant(a)), k(RelationKind::Friend));
    auto r3 = co_await call(a, 3, remove);
    EXPECT_EQ(kind_of(r3.front()), std::string("null"));
    EXPECT_EQ(kind_of(co_await next_relevant(b)), std::string("null"));
    auto r4 = co_await call(a, 4, block);
    EXPECT_EQ(kind_of(r4.front()), k(RelationKind::Blocked));
    // Ben sees the same empty relation as after the removal above; nothing in the frame says that
    // Ann blocked him.
    EXPECT_EQ(kind_of(co_await next_relevant(b)), std::string("null"));
    Request unblock = req::Unblock{ben.user_id()};
    // Unblocking puts one more frame in Ben's stream. It is read off here, or told below would
    // hold it instead of DmOpened.
    EXPECT_TRUE(replied_ok(co_await call(a, 5, unblock)));
    (void)co_await next_relevant(b);

    // A direct message reaches exactly the two.
    Request open = req::OpenDm{ben.user_id()};
    auto opened = co_await call(a, 6, open);
    // The answer to OpenDm is the DmOpened event itself, not an Ok. The pointer looks into opened,
    // which has to stay alive while dm is used.
    auto* dm = std::get_if<ev::DmOpened>(&opened.back().ev);
    EXPECT_NE(dm, nullptr);
    if (!dm) co_return;
    auto told = co_await next_relevant(b);
    EXPECT_TRUE(std::holds_alternative<ev::DmOpened>(told.ev));
    req::SendMessage m;
    m.channel_id = dm->dm.id;
    m.content = "just us";
    Request send = m;
    auto sent = co_await call(a, 7, send);
    EXPECT_TRUE(std::holds_alternative<ev::MessageCreated>(sent.front().ev));
    auto got = co_await next_relevant(b);
    auto* created = std::get_if<ev::MessageCreated>(&got.ev);
    EXPECT_TRUE(created && created->message.content == "just us");
    // The third member's next frame is the answer to its own ping, nothing before.
    Request ping = req::Ping{42};
    auto pong = co_await call(third, 9, ping);
    // Cy has read nothing since login, so a single frame also shows that none of the friend and
    // block events went to a bystander.
    EXPECT_EQ(pong.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Pong>(pong.back().ev));

    // Rank: Cy manages roles from a low role and can't touch the higher one.
    Request give = req::SetMemberRoles{cid.user_id(), {mgr->id}};
    EXPECT_TRUE(replied_ok(co_await call(o, 10, give)));
    req::UpdateRole edit;
    edit.role_id = high->id;
    edit.name = "mine now";
    Request edit_r = edit;
    auto refused = co_await call(third, 11, edit_r);
    // Uses the last frame, since news of the role Cy was just given can still come ahead of the
    // refusal.
    auto err = error_of(refused.back());
    EXPECT_TRUE(err && err->code == ErrorCode::Forbidden &&
                err->message == "That role is at or above your own highest role.");
    // Reads the store directly, because an error reply alone wouldn't show that the name was left
    // as it was.
    EXPECT_EQ(c.hub->db().find_role(high->id)->name, "high");
  });
}

}  // namespace
}  // namespace tovra::hubtest
