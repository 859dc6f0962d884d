// Connection task and login over real QUIC on loopback.
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// Drives a hub through real client connections, each scenario a coroutine handed to c.run. A
// client connects, opens its control stream with a preamble, reads the server's hello and sends a
// login; the tests stop or falsify one of these steps and check the answer, the close reason or
// the log line. This first one walks the whole path for an owner and an invited member. Checks
// inside a coroutine use EXPECT with co_return, because gtest's ASSERT macros expand to a plain
// return, which a coroutine can't contain.
TEST(Login, OwnerLinkThenInviteLinkGetReady) {
  Community c;
  auto owner = crypto::new_identity();
  auto friend_id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    ServerFrame r = co_await a.login(owner, kOwnerCode, "Alice");
    // A reply's re repeats the number of the request it answers; an event nobody asked for carries
    // 0, as the owner's news of Bob does further down.
    EXPECT_EQ(r.re, 1u);
    auto* ready = std::get_if<ev::Ready>(&r.ev);
    EXPECT_NE(ready, nullptr);
    if (!ready) co_return;
    EXPECT_EQ(ready->me.user_id, owner.user_id());
    EXPECT_EQ(ready->me.role, MemberRole::Owner);
    EXPECT_TRUE(ready->me.online);
    EXPECT_EQ(ready->me.name, "Alice");
    EXPECT_EQ(ready->server.name, "Test Community");
    EXPECT_EQ(ready->server.fingerprint.size(), 43u);
    const std::vector<std::string> features{"roles", "files", "avatars", "dms", "server_icon", "custom_emoji",
                                            "friends", "backup", "giphy", "bug_reports", "channel_newest"};
    // Compares whole vectors, so order counts too: a feature added, dropped or moved on the server
    // needs the same change here.
    EXPECT_EQ(ready->features, features);

    auto b = co_await TestClient::connect(c);
    ServerFrame rb = co_await b.login(friend_id, kMemberCode, "Bob");
    auto* ready_b = std::get_if<ev::Ready>(&rb.ev);
    EXPECT_NE(ready_b, nullptr);
    if (!ready_b) co_return;
    EXPECT_EQ(ready_b->me.role, MemberRole::Member);
    EXPECT_EQ(ready_b->members.size(), 2u);

    // The owner hears that Bob came online.
    ServerFrame up = co_await a.expect_frame();
    auto* m = std::get_if<ev::MemberUpserted>(&up.ev);
    EXPECT_NE(m, nullptr);
    if (m) {
      EXPECT_EQ(m->member.user_id, friend_id.user_id());
      EXPECT_TRUE(m->member.online);
    }
    EXPECT_EQ(up.re, 0u);

    // The one-use owner link is spent: a third person can't use it.
    auto third = crypto::new_identity();
    auto t = co_await TestClient::connect(c);
    auto err = error_of(co_await t.login(third, kOwnerCode));
    EXPECT_TRUE(err && err->code == ErrorCode::InviteInvalid && err->message == "That invite has already been used.");
  });
}

// A TLS exporter value belongs to one connection, so a signature over it proves the identity on
// that connection alone. Here the login sent on a is signed over b's value and must fail, although
// the key and the invite are good.
TEST(Login, ProofOverAnotherConnectionsExporterIsRefused) {
  Community c;
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    auto b = co_await TestClient::connect(c);
    auto other = co_await b.conn.export_keying_material(std::string(protocol::TLS_EXPORTER_LABEL));
    co_await a.open();
    co_await a.read_hello();
    co_await a.send(3, co_await a.signed_login(id, kMemberCode, "Mallory", *other));
    ServerFrame r = co_await a.expect_frame();
    EXPECT_EQ(r.re, 3u);
    auto err = error_of(r);
    EXPECT_TRUE(err && err->code == ErrorCode::Unauthorized && err->message == "identity proof failed");
    quic::CloseInfo info = co_await a.ended();
    EXPECT_EQ(info.code, 0u);
    EXPECT_EQ(info.reason, "bye");
    // A failed proof leaves no member row behind, even with a working invite code.
    EXPECT_FALSE(c.hub->db().get_user(id.user_id()).has_value());
  });
  // The client hears only that the proof failed and then bye; the cause stands in the log.
  EXPECT_TRUE(c.log.contains("connection ended: bad login signature"));
}

TEST(Login, WrongPreambleGetsNoHello) {
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    // Four bytes are given with an explicit length, so the server has a full preamble to reject;
    // the three bytes in the next test leave it waiting instead.
    co_await a.open(std::string_view("TOV\x02", 4));
    auto f = co_await a.next();
    EXPECT_TRUE(!f.ok() || !*f) << "a frame arrived after a wrong preamble";
    quic::CloseInfo info = co_await a.ended();
    EXPECT_EQ(info.reason, "bye");
  });
  EXPECT_TRUE(c.log.contains("connection ended: not a Tovra client"));
}

// Each wait of the connection task ends the connection with its own text.
TEST(Login, SilentClientsAreDroppedAfterEachWait) {
  Community c([](hub::HubOptions& o) {
    o.timeouts.control_stream = 300ms;
    o.timeouts.preamble = 300ms;
    o.timeouts.first_frame = 400ms;
  });
  c.run([&]() -> asio::awaitable<void> {
    // Each client stops one step further than the one before: no stream, three bytes of the
    // preamble, then everything but the login. All three are connected before the first is
    // awaited, so their waits overlap.
    auto no_stream = co_await TestClient::connect(c);
    auto short_preamble = co_await TestClient::connect(c);
    co_await short_preamble.open(std::string_view("TOV", 3));
    auto no_login = co_await TestClient::connect(c);
    co_await no_login.open();
    co_await no_login.read_hello();
    for (auto* t : {&no_stream, &short_preamble, &no_login}) {
      quic::CloseInfo info = co_await t->ended();
      EXPECT_EQ(info.reason, "bye");
    }
  });
  // All three saw the same bye, so only the log tells which wait ran out.
  EXPECT_TRUE(c.log.contains("connection ended: no control stream"));
  EXPECT_TRUE(c.log.contains("connection ended: no preamble"));
  EXPECT_TRUE(c.log.contains("connection ended: login timeout"));
}

TEST(Login, FirstRequestMustBeLogin) {
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    co_await a.open();
    co_await a.read_hello();
    co_await a.send(5, req::Ping{42});
    auto err = error_of(co_await a.expect_frame());
    EXPECT_TRUE(err && err->code == ErrorCode::BadRequest && err->message == "expected login");
  });
}

TEST(Login, VersionMismatchNamesBothVersionsBeforeIdentity) {
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    co_await a.open();
    co_await a.read_hello();
    req::Login l;
    l.proto = 2;
    // This id would fail an identity check, so getting VersionMismatch back shows that the version
    // is compared first.
    l.user_id = "not a key";
    co_await a.send(1, l);
    auto err = error_of(co_await a.expect_frame());
    EXPECT_TRUE(err && err->code == ErrorCode::VersionMismatch &&
                err->message == "This server speaks protocol v1; your app speaks v2. Please update.");
  });
}

TEST(Login, RefusalsOfMembership) {
  Community c;
  auto banned = crypto::new_identity();
  ASSERT_TRUE(c.hub->db().upsert_member(banned.user_id(), "B", MemberRole::Member).ok());
  // The true bans as well as removes, so the third case below is refused with a code that admits
  // newcomers.
  ASSERT_TRUE(c.hub->db().remove_member(banned.user_id(), true).ok());
  struct Case {
    std::optional<std::string> invite;
    bool banned;
    ErrorCode code;
    std::string text;
  };
  const std::vector<Case> cases{
      {std::nullopt, false, ErrorCode::InviteInvalid, "You need an invite link to join this server."},
      {"nosuchcode", false, ErrorCode::InviteInvalid, "That invite doesn't exist."},
      {kMemberCode, true, ErrorCode::Banned, "You are banned from this server."},
  };
  c.run([&]() -> asio::awaitable<void> {
    for (const auto& k : cases) {
      auto t = co_await TestClient::connect(c);
      auto err = error_of(co_await t.login(k.banned ? banned : crypto::new_identity(), k.invite));
      EXPECT_TRUE(err && err->code == k.code && err->message == k.text) << k.text;
    }
  });
}

TEST(Login, SeventhSessionOfOneMemberIsRefused) {
  Community c;
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    // Holds the clients so that all six sessions stay open while the seventh tries. They share one
    // identity, since the limit counts a member's sessions.
    std::vector<TestClient> six;
    for (int i = 0; i < 6; ++i) {
      six.push_back(co_await TestClient::connect(c));
      EXPECT_TRUE(is_ready(co_await six.back().login(id, kMemberCode)));
    }
    auto seventh = co_await TestClient::connect(c);
    auto err = error_of(co_await seventh.login(id, kMemberCode));
    EXPECT_TRUE(err && err->code == ErrorCode::RateLimited &&
                err->message == "You're connected from too many places at once.");
    // The six others still answer.
    co_await six[0].send(9, req::Ping{7});
    ServerFrame pong = co_await six[0].expect_frame();
    EXPECT_EQ(pong.re, 9u);
    EXPECT_TRUE(std::holds_alternative<ev::Pong>(pong.ev));
  });
}

}  // namespace
}  // namespace tovra::hubtest
