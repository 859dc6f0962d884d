// The request loop over loopback QUIC: the request bucket with its costs,
// silent requests (id 0), frame limits, and a reader that falls behind.
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// A monotonic clock that moves only when the test says so.
struct FrozenClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  hub::MonoClock clock() const {
    auto p = ns;
    return [p] { return hub::MonoTime(std::chrono::nanoseconds(p->load())); };
  }
  void advance(std::chrono::milliseconds d) { ns->fetch_add(std::chrono::nanoseconds(d).count()); }
};

asio::awaitable<TestClient> logged_in(Community& c, const crypto::IdentityKey& id) {
  auto t = co_await TestClient::connect(c);
  EXPECT_TRUE(is_ready(co_await t.login(id, kMemberCode)));
  co_return t;
}

TEST(RequestLoop, RequestBucketChargesCostsAndRefusesWithSlowDown) {
  FrozenClock frozen;
  Community c([&](hub::HubOptions& o) { o.clock = frozen.clock(); });
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto t = co_await logged_in(c, id);
    // 80 tokens: 160 pings at half a token each.
    for (std::uint64_t i = 1; i <= 161; ++i) co_await t.send(100 + i, req::Ping{i});
    for (std::uint64_t i = 1; i <= 160; ++i) {
      ServerFrame f = co_await t.expect_frame();
      EXPECT_EQ(f.re, 100 + i);
      auto* pong = std::get_if<ev::Pong>(&f.ev);
      EXPECT_TRUE(pong && pong->t == i);
    }
    auto err = error_of(co_await t.expect_frame());
    EXPECT_TRUE(err && err->code == ErrorCode::RateLimited && err->message == "Slow down a little.");

    // A refused request with id 0 produces nothing at all; neither does a
    // dispatched one. The server reads requests on its own thread, so the
    // clock moves only after a reply shows everything sent before it was
    // charged.
    co_await t.send(0, req::Ping{1});
    co_await t.send(7, req::Unknown{});
    ServerFrame f = co_await t.expect_frame();
    EXPECT_EQ(f.re, 7u);
    err = error_of(f);
    EXPECT_TRUE(err && err->message == "Slow down a little.");
    frozen.advance(std::chrono::milliseconds(50));  // one token
    co_await t.send(0, req::Ping{2});
    co_await t.send(8, req::Unknown{});  // cost 1: half a token is left
    f = co_await t.expect_frame();
    EXPECT_EQ(f.re, 8u);
    err = error_of(f);
    EXPECT_TRUE(err && err->message == "Slow down a little.");
    frozen.advance(std::chrono::milliseconds(50));
    co_await t.send(9, req::Unknown{});
    f = co_await t.expect_frame();
    EXPECT_EQ(f.re, 9u);
    err = error_of(f);
    EXPECT_TRUE(err && err->code == ErrorCode::BadRequest &&
                err->message == "This server is older than your app and can't do that yet.");

    // A second login is refused and the session stays logged in.
    req::Login again = co_await t.signed_login(id, std::nullopt);
    frozen.advance(std::chrono::milliseconds(100));
    co_await t.send(10, again);
    err = error_of(co_await t.expect_frame());
    EXPECT_TRUE(err && err->code == ErrorCode::BadRequest && err->message == "already logged in");
    co_await t.send(11, req::Ping{3});
    EXPECT_EQ((co_await t.expect_frame()).re, 11u);
  });
}

std::vector<std::uint8_t> raw_frame(std::uint32_t n, std::string_view json) {
  std::vector<std::uint8_t> out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

// Frames that reach the server together (the login with the requests behind
// it, in one write of more than the control task reads at once, then a
// large frame and a small one after it) are each handled once, in order.
TEST(RequestLoop, RequestsWrittenTogetherAreEachAnsweredInOrder) {
  Community c;
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto t = co_await TestClient::connect(c);
    co_await t.open();
    co_await t.read_hello();
    req::Login login = co_await t.signed_login(id, kMemberCode);
    std::vector<std::uint8_t> bytes = framing::encode_client_frame(ClientFrame{1, Request{std::move(login)}});
    constexpr std::uint64_t kPings = 40;
    for (std::uint64_t i = 2; i < 2 + kPings; ++i) {
      auto f = framing::encode_client_frame(ClientFrame{i, Request{req::Ping{i * 10}}});
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    EXPECT_TRUE((co_await t.stream.write(bytes)).ok());
    ServerFrame ready = co_await t.expect_frame();
    EXPECT_EQ(ready.re, 1u);
    EXPECT_TRUE(is_ready(ready));
    for (std::uint64_t i = 2; i < 2 + kPings; ++i) {
      ServerFrame f = co_await t.expect_frame();
      EXPECT_EQ(f.re, i);
      auto* pong = std::get_if<ev::Pong>(&f.ev);
      EXPECT_TRUE(pong && pong->t == i * 10);
    }

    std::string body = R"({"id":100,"req":{"op":"ping","t":5}})";
    body.resize(3000, ' ');
    auto two = raw_frame(static_cast<std::uint32_t>(body.size()), body);
    auto small = framing::encode_client_frame(ClientFrame{101, Request{req::Ping{6}}});
    two.insert(two.end(), small.begin(), small.end());
    EXPECT_TRUE((co_await t.stream.write(two)).ok());
    ServerFrame large_reply = co_await t.expect_frame();
    EXPECT_EQ(large_reply.re, 100u);
    ServerFrame small_reply = co_await t.expect_frame();
    EXPECT_EQ(small_reply.re, 101u);
    auto* pong = std::get_if<ev::Pong>(&small_reply.ev);
    EXPECT_TRUE(pong && pong->t == 6u);
  });
}

TEST(RequestLoop, BodyOfOneMiBIsReadOneByteMoreEndsTheConnection) {
  Community c;
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto t = co_await logged_in(c, id);
    std::string body = R"({"id":7,"req":{"op":"ping","t":1}})";
    body.resize(1'048'576, ' ');
    const auto big = raw_frame(static_cast<std::uint32_t>(body.size()), body);
    EXPECT_TRUE((co_await t.stream.write(big)).ok());
    EXPECT_EQ((co_await t.expect_frame()).re, 7u);

    const auto too_big = raw_frame(1'048'577, "");
    EXPECT_TRUE((co_await t.stream.write(too_big)).ok());
    quic::CloseInfo info = co_await t.ended();
    EXPECT_EQ(info.reason, "bye");
  });
  EXPECT_TRUE(c.log.contains("connection ended: control frame too large (1048577 bytes)"));
}

TEST(RequestLoop, MalformedFrameEndsTheConnectionWithoutReply) {
  Community c;
  auto id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto t = co_await logged_in(c, id);
    const auto bad = raw_frame(2, "{]");
    EXPECT_TRUE((co_await t.stream.write(bad)).ok());
    auto f = co_await t.next();
    EXPECT_TRUE(!f.ok() || !*f);
    EXPECT_EQ((co_await t.ended()).reason, "bye");
  });
  EXPECT_TRUE(c.log.contains("connection ended: malformed control frame"));
}

// A member who stops reading while events pour in is cut off with
// (5, "too far behind"); the others keep receiving everything.
TEST(RequestLoop, StalledReaderIsClosedOthersKeepReceiving) {
  Community c;
  auto reader_id = crypto::new_identity();
  auto stalled_id = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto reader = co_await logged_in(c, reader_id);
    auto stalled = co_await logged_in(c, stalled_id);
    (void)co_await reader.expect_frame();  // stalled came online

    constexpr int kEvents = 200;  // 200 frames of ~512 KB: far beyond every buffer on the way
    Member big;
    big.user_id = "x";
    big.name = std::string(512 * 1024, 'n');
    int received = 0;
    bool reading_done = false;
    asio::co_spawn(co_await asio::this_coro::executor, [&]() -> asio::awaitable<void> {
      while (received < kEvents) {
        auto f = co_await reader.next();
        if (!f.ok() || !*f) break;
        if (std::holds_alternative<ev::MemberUpserted>((*f)->ev)) ++received;
      }
      reading_done = true;
    }, asio::detached);
    for (int i = 0; i < kEvents; ++i) {
      // Paced by the reading member, who must never fall 16 MiB behind.
      while (i - received > 8 && !reading_done) co_await sleep_for(std::chrono::milliseconds(1));
      c.hub->broadcast(Event{ev::MemberUpserted{big}});
    }
    quic::CloseInfo info = co_await stalled.ended();
    EXPECT_EQ(info.code, 5u);
    EXPECT_EQ(info.reason, "too far behind");
    while (!reading_done) co_await sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(received, kEvents);
  }, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tovra::hubtest
