// Requests handled on the connection's own shard thread or handed to the
// runtime: one connection's requests and events keep their order whichever
// way each went, a busy store sends a short request the slow way without
// stalling the shard, and a connection moved to another shard keeps going.
#include <atomic>
#include <thread>

#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

// Buckets and throttles (10 messages, then 1.5 a second; one typing notice
// per 1.5 s) would refuse a test's bursts: its clock runs a million times
// faster than the wall's.
void fast_clock(hub::HubOptions& o) {
  const auto epoch = std::chrono::steady_clock::now();
  o.clock = [epoch] { return epoch + (std::chrono::steady_clock::now() - epoch) * 1'000'000; };
}

std::int64_t make_channel(Community& c) {
  auto ch = c.hub->db().create_channel("general", 0);
  EXPECT_TRUE(ch.ok());
  return ch.ok() ? ch->id : 0;
}

Request message(std::int64_t channel, std::string text) {
  req::SendMessage m;
  m.channel_id = channel;
  m.content = std::move(text);
  return m;
}

// The server-side connection of a member's session.
quic::Connection server_connection(Community& c, const std::string& user_id) {
  return c.hub->with_live([&](hub::LiveState& live) {
    for (auto& [id, s] : live.sessions)
      if (s.user_id == user_id) return s.connection;
    ADD_FAILURE() << "no session";
    return quic::Connection{};
  });
}

std::string content_of(const ServerFrame& f) {
  if (auto* m = std::get_if<ev::MessageCreated>(&f.ev)) return m->message.content;
  return {};
}

// Takes the store's turn on a thread of its own and holds it until told.
class StoreHolder {
 public:
  explicit StoreHolder(db::Db& db)
      : thread_([this, &db] {
          for (;;) {
            if (auto turn = db.try_turn()) {
              held_ = true;
              while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              return;
            }
            std::this_thread::yield();
          }
        }) {}
  ~StoreHolder() {
    release();
    thread_.join();
  }
  bool held() const { return held_; }
  void release() { release_ = true; }

 private:
  std::atomic<bool> held_{false}, release_{false};
  std::thread thread_;
};

// Message sends (handled on the shard while the store is free) alternate
// with typing notices (always on the runtime), while another thread keeps
// taking the store for short spells so that some sends find it busy and go
// to the runtime too: the sender's replies and everyone's events come in
// the order the requests were sent.
TEST(ShardRequests, OrderHoldsWhenRequestsAlternateBetweenShardAndRuntime) {
  Community c(fast_clock);
  const std::int64_t general = make_channel(c);
  auto ka = crypto::new_identity();
  auto kb = crypto::new_identity();
  std::atomic<bool> stop{false};
  std::thread contender([&] {
    while (!stop) {
      if (auto turn = c.hub->db().try_turn()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.login(ka, kOwnerCode, "Ann")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(kb, kMemberCode, "Ben")));

    constexpr int kRounds = 40;
    // (Requests and texts are named locals: g++ 12 mishandles temporaries
    // with destructors inside co_await expressions.)
    for (int i = 0; i < kRounds; ++i) {
      Request send = message(general, fmt::format("m{}", i));
      co_await a.send(100 + 2 * i, std::move(send));
      Request typing = req::Typing{general};
      co_await a.send(101 + 2 * i, std::move(typing));
    }
    for (int i = 0; i < kRounds; ++i) {
      const std::string text = fmt::format("m{}", i);
      ServerFrame own = co_await next_relevant(a);
      EXPECT_EQ(content_of(own), text);
      ServerFrame sent = co_await next_relevant(a);
      EXPECT_EQ(sent.re, 100u + 2 * i);
      EXPECT_TRUE(std::holds_alternative<ev::Ok>(sent.ev));
      ServerFrame typed = co_await next_relevant(a);
      EXPECT_EQ(typed.re, 101u + 2 * i);
      EXPECT_TRUE(std::holds_alternative<ev::Ok>(typed.ev));

      ServerFrame created = co_await next_relevant(b);
      EXPECT_EQ(content_of(created), text);
      ServerFrame typing = co_await next_relevant(b);
      auto* t = std::get_if<ev::Typing>(&typing.ev);
      EXPECT_TRUE(t && t->user_id == ka.user_id()) << "round " << i;
    }
  });
  stop = true;
  contender.join();
}

// While another thread holds the store, a member's message can't be handled
// on its shard: it goes to the runtime, which waits for the store, while the
// shard goes on serving its other connections (a ping of a member there is
// answered). Once the store is free the message is stored and delivered once.
TEST(ShardRequests, AMessageFindingTheStoreHeldGoesTheSlowWayAndLosesNothing) {
  Community c(fast_clock);
  const std::int64_t general = make_channel(c);
  auto ka = crypto::new_identity();
  auto kb = crypto::new_identity();
  // A second runtime thread (started once the test's loop runs): the first
  // waits for the store meanwhile. The body may end on either thread.
  std::atomic<bool> stop{false};
  std::thread second_runtime;
  c.run([&]() -> asio::awaitable<void> {
    second_runtime = std::thread([&] {
      while (!stop) c.io.run_for(std::chrono::milliseconds(20));
    });
    auto a = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.login(ka, kOwnerCode, "Ann")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(kb, kMemberCode, "Ben")));
    const auto on_a = server_connection(c, ka.user_id());
    const auto on_b = server_connection(c, kb.user_id());
    EXPECT_EQ(on_a.shard(), on_b.shard()) << "both members are packed onto one shard";

    auto holder = std::make_unique<StoreHolder>(c.hub->db());
    EXPECT_TRUE(co_await until([&] { return holder->held(); }));
    Request send = message(general, "while held");
    co_await a.send(10, std::move(send));
    // Time for the message to be read and handed on; the ping below is
    // answered either way, unless the shard is stuck on the store.
    co_await sleep_for(std::chrono::milliseconds(200));
    Request ping = req::Ping{7};
    co_await b.send(11, std::move(ping));
    ServerFrame pong = co_await next_relevant(b);
    EXPECT_EQ(pong.re, 11u);
    EXPECT_TRUE(std::holds_alternative<ev::Pong>(pong.ev));
    holder.reset();

    ServerFrame own = co_await next_relevant(a);
    EXPECT_EQ(content_of(own), "while held");
    ServerFrame ok = co_await next_relevant(a);
    EXPECT_EQ(ok.re, 10u);
    EXPECT_TRUE(std::holds_alternative<ev::Ok>(ok.ev));
    ServerFrame created = co_await next_relevant(b);
    EXPECT_EQ(content_of(created), "while held");
    const auto page = c.hub->db().fetch_history(general, std::nullopt, 10);
    EXPECT_EQ(page.messages.size(), 1u);
    if (!page.messages.empty()) EXPECT_EQ(page.messages[0].content, "while held");
    stop = true;
  });
  stop = true;
  if (second_runtime.joinable()) second_runtime.join();
}

// A connection moved to another shard while its requests stream in: its
// request loop follows it there, and nothing is lost or reordered.
TEST(ShardRequests, AConnectionMovedToAnotherShardMidStreamKeepsEveryRequestInOrder) {
  Community c(fast_clock);
  const std::int64_t general = make_channel(c);
  auto ka = crypto::new_identity();
  auto kb = crypto::new_identity();
  c.run([&]() -> asio::awaitable<void> {
    auto a = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.login(ka, kOwnerCode, "Ann")));
    auto b = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.login(kb, kMemberCode, "Ben")));
    auto on_a = server_connection(c, ka.user_id());
    const std::size_t from = on_a.shard();
    const std::size_t to = (from + 1) % kTestShards;

    constexpr int kMessages = 60;
    for (int i = 0; i < kMessages; ++i) {
      if (i == kMessages / 2) on_a.move_to_shard(to);
      Request send = message(general, fmt::format("m{}", i));
      co_await a.send(100 + i, std::move(send));
    }
    for (int i = 0; i < kMessages; ++i) {
      const std::string text = fmt::format("m{}", i);
      ServerFrame own = co_await next_relevant(a);
      EXPECT_EQ(content_of(own), text);
      ServerFrame ok = co_await next_relevant(a);
      EXPECT_EQ(ok.re, 100u + i);
      EXPECT_TRUE(std::holds_alternative<ev::Ok>(ok.ev));
      ServerFrame heard = co_await next_relevant(b);
      EXPECT_EQ(content_of(heard), text);
    }
    EXPECT_EQ(on_a.shard(), to);

    // And it goes on being served there.
    Request later = message(general, "after the move");
    auto after = co_await call(a, 500, std::move(later));
    EXPECT_TRUE(std::holds_alternative<ev::Ok>(after.back().ev));
    ServerFrame heard = co_await next_relevant(b);
    EXPECT_EQ(content_of(heard), "after the move");
  });
}

}  // namespace
}  // namespace tovra::hubtest
