// The hold on a member's next write: a fan-out's wake-up that comes less
// than the hold after the writer's last write waits until the hold has
// passed and then takes everything queued meanwhile in one visit; one that
// comes later is visited at once. Held frames keep their order, go out with
// a direct reply, follow the member when it leaves or its connection moves
// to another shard, and are let go of with their context.
//
// The holds are long (seconds) so that what is held is settled by the order
// of the steps, not by how fast this machine runs them.
#include "server/hub/client.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

hub::Frame frame_of(std::string_view body) { return hub::Frame::from_body(body); }

// A writer as the connection task runs one, without a stream: each wake-up
// takes every queued frame and counts as one write.
struct Writes {
  std::vector<std::vector<std::string>> visits;
  bool ended = false;
};

asio::awaitable<void> write_all(hub::FrameReceiver receiver, std::shared_ptr<Writes> out) {
  for (;;) {
    std::optional<hub::Frame> f = co_await receiver.next();
    if (!f) break;
    std::vector<std::string> visit{std::string(f->body())};
    std::size_t bytes = f->size();
    while (auto more = receiver.try_next()) {
      visit.emplace_back(more->body());
      bytes += more->size();
    }
    receiver.written(bytes);  // the write itself: it starts the hold
    out->visits.push_back(std::move(visit));
  }
  out->ended = true;
}

void fan_out(const hub::Client& client, std::string_view body) {
  hub::WakeBatch batch;
  EXPECT_TRUE(client.send_frame(frame_of(body), batch));
}

using Visits = std::vector<std::vector<std::string>>;

TEST(WriteHold, AWakeUpSoonAfterAWriteWaitsForTheHoldAndTakesEverythingQueuedMeanwhile) {
  asio::io_context io;
  auto [client, receiver] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr, 2s);
  auto writes = std::make_shared<Writes>();
  asio::co_spawn(io, write_all(std::move(receiver), writes), asio::detached);
  io.poll();

  // Nothing written yet: the first fan-out is visited at once.
  fan_out(client, "lone");
  io.poll();
  EXPECT_EQ(writes->visits, (Visits{{"lone"}}));
  EXPECT_EQ(client.held_visits(), 0u);

  // Written just now: the next fan-outs wait, all in one held visit, and
  // cost the writer's executor nothing until then.
  fan_out(client, "a");
  fan_out(client, "b");
  fan_out(client, "c");
  EXPECT_EQ(io.poll(), 0u);
  EXPECT_EQ(writes->visits, (Visits{{"lone"}}));
  EXPECT_EQ(client.held_visits(), 1u);

  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (writes->visits.size() < 2 && std::chrono::steady_clock::now() < limit) io.run_for(20ms);
  EXPECT_EQ(writes->visits, (Visits{{"lone"}, {"a", "b", "c"}}));
  EXPECT_EQ(client.held_visits(), 1u);
}

TEST(WriteHold, HeldFramesLeaveInOrderWithADirectReplyAndWhenTheMemberLeaves) {
  auto io = std::make_unique<asio::io_context>();
  auto writes = std::make_shared<Writes>();
  {
    auto [client, receiver] = hub::Client::make(io->get_executor(), quic::Connection{}, nullptr, 1h);
    asio::co_spawn(*io, write_all(std::move(receiver), writes), asio::detached);
    io->poll();
    fan_out(client, "first");
    io->poll();
    fan_out(client, "held 1");
    io->poll();
    EXPECT_EQ(client.held_visits(), 1u);
    // A reply is not held, and the frames held before it go first.
    EXPECT_TRUE(client.send_frame(frame_of("reply")));
    io->poll();
    EXPECT_EQ(writes->visits, (Visits{{"first"}, {"held 1", "reply"}}));

    // Still listed as held (its visit comes at the first hold's end): these
    // join that visit.
    fan_out(client, "held 2");
    fan_out(client, "held 3");
    io->poll();
    EXPECT_EQ(client.held_visits(), 1u);
    EXPECT_EQ(writes->visits.size(), 2u);
  }
  // The member left (its last clone dropped): the writer drains the held
  // frames and ends, without waiting for the hold.
  io->poll();
  EXPECT_EQ(writes->visits, (Visits{{"first"}, {"held 1", "reply"}, {"held 2", "held 3"}}));
  EXPECT_TRUE(writes->ended);

  // Its entry is still in the held list with the timer waiting; the
  // context goes with both (the sanitizer build's leak check sees a queue
  // kept alive through its inbox).
  io.reset();
}

// A hold whose packet carries `room` stream bytes.
hub::WriteHold hold_with_room(std::chrono::nanoseconds hold, std::size_t room) {
  return hub::WriteHold{hold, hold, hub::kBusyShardEvents, hub::kShardLoadWindow, room};
}

// A frame of exactly `n` bytes, length prefix included, named `name`.
hub::Frame sized_frame(const std::string& name, std::size_t n) {
  std::string body = name;
  body.resize(n - 4, '.');
  return frame_of(body);
}

std::vector<std::string> names_of(const std::vector<std::string>& visit) {
  std::vector<std::string> out;
  for (const auto& b : visit) out.push_back(b.substr(0, b.find('.')));
  return out;
}

void fan_out(const hub::Client& client, const hub::Frame& f) {
  hub::WakeBatch batch;
  EXPECT_TRUE(client.send_frame(f, batch));
}

TEST(WriteHold, AHeldMemberGoesAtOnceWhenWhatIsQueuedFillsAPacket) {
  constexpr std::size_t kRoom = 1200;
  constexpr std::size_t kFrame = kRoom / 4;
  asio::io_context io;
  auto [client, receiver] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr, hold_with_room(1h, kRoom));
  auto writes = std::make_shared<Writes>();
  asio::co_spawn(io, write_all(std::move(receiver), writes), asio::detached);
  io.poll();
  fan_out(client, sized_frame("first", kFrame));
  io.poll();
  ASSERT_EQ(writes->visits.size(), 1u);

  // Three frames leave room for a fourth: held.
  for (int k = 0; k < 3; ++k) fan_out(client, sized_frame(fmt::format("p{}", k), kFrame));
  EXPECT_EQ(io.poll(), 0u);
  EXPECT_EQ(writes->visits.size(), 1u);
  EXPECT_EQ(client.held_visits(), 1u);
  EXPECT_EQ(client.early_visits(), 0u);

  // The fourth fills the packet: all four go now, long before the hour.
  fan_out(client, sized_frame("p3", kFrame));
  io.poll();
  ASSERT_EQ(writes->visits.size(), 2u);
  EXPECT_EQ(names_of(writes->visits[1]), (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
  EXPECT_EQ(client.early_visits(), 1u);

  // Written just now: the next one is held again, and one batch that
  // brings more than a packet's worth releases it with everything, in order.
  fan_out(client, sized_frame("q0", kFrame));
  EXPECT_EQ(io.poll(), 0u);
  EXPECT_EQ(client.held_visits(), 2u);
  {
    hub::WakeBatch batch;
    for (int k = 1; k < 6; ++k) EXPECT_TRUE(client.send_frame(sized_frame(fmt::format("q{}", k), kFrame), batch));
  }
  io.poll();
  ASSERT_EQ(writes->visits.size(), 3u);
  EXPECT_EQ(names_of(writes->visits[2]), (std::vector<std::string>{"q0", "q1", "q2", "q3", "q4", "q5"}));
  EXPECT_EQ(client.early_visits(), 2u);
  EXPECT_EQ(client.queued(), 0u);
}

// Members taken out of the middle and the head of the held list leave the
// rest held, each visited at its due with its own frames.
TEST(WriteHold, MembersReleasedEarlyLeaveTheOthersHeldUntilTheirDue) {
  constexpr std::size_t kRoom = 1200;
  constexpr std::size_t kFrame = kRoom / 2;
  asio::io_context io;
  struct Member {
    hub::Client client;
    std::shared_ptr<Writes> writes = std::make_shared<Writes>();
  };
  std::vector<Member> members;
  for (int k = 0; k < 3; ++k) {
    auto [client, receiver] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr, hold_with_room(1s, kRoom));
    members.push_back(Member{client});
    asio::co_spawn(io, write_all(std::move(receiver), members.back().writes), asio::detached);
  }
  io.poll();
  const auto to_all = [&](const std::string& name) {
    hub::WakeBatch batch;
    for (auto& m : members) EXPECT_TRUE(m.client.send_frame(sized_frame(name, kFrame), batch));
  };
  to_all("first");
  io.poll();
  to_all("held");  // all three held, in the order they were written
  EXPECT_EQ(io.poll(), 0u);
  for (auto& m : members) EXPECT_EQ(m.client.held_visits(), 1u);

  fan_out(members[1].client, sized_frame("full", kFrame));  // the middle one
  io.poll();
  fan_out(members[0].client, sized_frame("full", kFrame));  // then the head
  io.poll();
  EXPECT_EQ(names_of(members[1].writes->visits.back()), (std::vector<std::string>{"held", "full"}));
  EXPECT_EQ(names_of(members[0].writes->visits.back()), (std::vector<std::string>{"held", "full"}));
  EXPECT_EQ(members[2].writes->visits.size(), 1u);

  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (members[2].writes->visits.size() < 2 && std::chrono::steady_clock::now() < limit) io.run_for(20ms);
  ASSERT_EQ(members[2].writes->visits.size(), 2u);
  EXPECT_EQ(names_of(members[2].writes->visits[1]), (std::vector<std::string>{"held"}));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(members[k].writes->visits.size(), 2u);
    EXPECT_EQ(members[k].client.early_visits(), 1u);
  }
  EXPECT_EQ(members[2].client.early_visits(), 0u);
}

// A shard's members are held (for the busy hold) only once fan-outs have
// sent its writers the busy number of frames within the window; writers on
// another executor count apart. Each round is one fan-out to every member,
// each member visited between rounds.
TEST(WriteHold, OnlyABusyShardHoldsItsMembers) {
  constexpr int kRounds = 6;
  struct Case {
    std::uint64_t busy_events;
    std::size_t writes;  // per member of the busy shard, before a reply
    std::uint64_t held;
  };
  // Two members: rounds 1 to 4 send 8 frames; the 5th brings 10.
  for (const Case& c : {Case{1'000, kRounds, 0}, Case{10, 4, 1}}) {
    SCOPED_TRACE(c.busy_events);
    asio::io_context io;
    asio::io_context elsewhere;
    const hub::WriteHold policy{0s, 1h, c.busy_events, 1h, 1 << 20};
    std::vector<std::pair<hub::Client, std::shared_ptr<Writes>>> members;
    for (asio::io_context* ctx : {&io, &io, &elsewhere}) {
      auto [client, receiver] = hub::Client::make(ctx->get_executor(), quic::Connection{}, nullptr, policy);
      members.emplace_back(client, std::make_shared<Writes>());
      asio::co_spawn(*ctx, write_all(std::move(receiver), members.back().second), asio::detached);
    }
    io.poll();
    elsewhere.poll();
    for (int r = 0; r < kRounds; ++r) {
      {
        hub::WakeBatch batch;
        for (auto& [client, w] : members) EXPECT_TRUE(client.send_frame(frame_of(fmt::format("r{}", r)), batch));
      }
      io.poll();
      elsewhere.poll();
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(members[k].second->visits.size(), c.writes);
      EXPECT_EQ(members[k].first.held_visits(), c.held);
    }
    // The other executor's writer was sent one frame a round: never busy.
    EXPECT_EQ(members[2].second->visits.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(members[2].first.held_visits(), 0u);

    // A reply takes what was held, in order.
    EXPECT_TRUE(members[0].first.send_frame(frame_of("reply")));
    io.poll();
    std::vector<std::string> all;
    for (const auto& v : members[0].second->visits) all.insert(all.end(), v.begin(), v.end());
    EXPECT_EQ(all, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "reply"}));
  }
}

// The member whose packets are counted has a client endpoint of its own.
struct Observer {
  std::unique_ptr<quic::Endpoint> endpoint;
  TestClient client;
  crypto::IdentityKey id = crypto::new_identity();
};

asio::awaitable<void> connect_observer(Community& c, Observer& o) {
  auto bound = udp::bind_socket(c.io.get_executor(), "127.0.0.1:0");
  EXPECT_TRUE(bound.ok());
  if (!bound) co_return;
  o.endpoint = std::move(bound->endpoint);
  o.client = co_await TestClient::connect(*o.endpoint, c.endpoint->local_address(),
                                          quic::make_pinned_verifier(test_identity().fingerprint, 32));
  EXPECT_TRUE(is_ready(co_await o.client.login(o.id, kMemberCode, "Observer")));
}

// A text channel, a logged-in sender and an observer: where each test below
// starts.
struct Scene {
  std::int64_t channel = 0;
  TestClient sender;
  Observer o;
  void close() {
    o.client.conn.close(0, "");
    sender.conn.close(0, "");
    if (o.endpoint) o.endpoint->close(0, "");
  }
};

// False, with the failure recorded, when the channel couldn't be made.
asio::awaitable<bool> set_up(Community& c, Scene& s) {
  auto ch = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
  EXPECT_TRUE(ch.ok());
  if (!ch) co_return false;
  s.channel = ch->id;
  s.sender = co_await TestClient::connect(c);
  EXPECT_TRUE(is_ready(co_await s.sender.login(crypto::new_identity(), kOwnerCode, "Sender")));
  co_await connect_observer(c, s.o);
  co_return true;
}

// Sends one message and waits for its reply, which must be `ok`.
asio::awaitable<void> send_message(TestClient& sender, std::int64_t channel, std::string content) {
  static std::uint64_t next_id = 100;
  req::SendMessage m;
  m.channel_id = channel;
  m.nonce = content.substr(0, 16);  // unique for the tests' contents
  m.content = std::move(content);
  const std::uint64_t id = next_id++;
  std::vector<ServerFrame> got = co_await call(sender, id, std::move(m));
  EXPECT_TRUE(!got.empty() && got.back().re == id && std::holds_alternative<ev::Ok>(got.back().ev));
}

// The senders' message buckets refill 10,000 times faster: these tests are
// about writes, not rate limits.
void fast_buckets(hub::HubOptions& o) {
  const auto epoch = std::chrono::steady_clock::now();
  o.clock = [epoch] { return epoch + (std::chrono::steady_clock::now() - epoch) * 10'000; };
}

// The observer's session on the server.
template <class F>
auto with_session(Community& c, const std::string& user_id, F&& f) {
  return c.hub->with_live([&](hub::LiveState& live) {
    for (auto& [id, s] : live.sessions)
      if (s.user_id == user_id) return f(s);
    ADD_FAILURE() << "no session";
    return decltype(f(live.sessions.begin()->second)){};
  });
}

// Reads `n` messages and checks they are "<prefix> 0", "<prefix> 1", ...
asio::awaitable<void> expect_messages(TestClient& t, const std::string& prefix, int n) {
  for (int k = 0; k < n; ++k) {
    ServerFrame f = co_await next_relevant(t);
    auto* created = std::get_if<ev::MessageCreated>(&f.ev);
    EXPECT_NE(created, nullptr) << "message " << k;
    if (!created) co_return;
    EXPECT_EQ(created->message.content, fmt::format("{} {}", prefix, k));
  }
}

// Messages sent one at a time (each waits for its reply, so nothing but the
// hold can join them) reach a member written a moment before in far fewer
// packets than messages, in order; a lone message after a quiet spell
// longer than the hold is not held.
TEST(WriteHold, AQuietMembersMessageGoesAtOnceAndABurstSharesPackets) {
  constexpr int kMessages = 16;
  constexpr auto kHold = 1s;
  Community c([&](hub::HubOptions& o) {
    fast_buckets(o);
    o.write_hold = kHold;
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        Scene s;
        const bool ready = co_await set_up(c, s);
        if (!ready) co_return;
        TestClient& sender = s.sender;
        Observer& o = s.o;
        const auto held = [&] { return with_session(c, o.id.user_id(), [](hub::HubSession& s) { return s.client.held_visits(); }); };

        co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kHold) + 300ms);
        co_await send_message(sender, s.channel, "lone 0");
        co_await expect_messages(o.client, "lone", 1);
        EXPECT_EQ(held(), 0u);

        const std::uint64_t before = o.endpoint->traffic().packets_in;
        for (int k = 0; k < kMessages; ++k) co_await send_message(sender, s.channel, fmt::format("burst {}", k));
        co_await expect_messages(o.client, "burst", kMessages);
        const std::uint64_t packets = o.endpoint->traffic().packets_in - before;
        EXPECT_GE(held(), 1u);
        EXPECT_LT(packets, static_cast<std::uint64_t>(kMessages / 2)) << packets << " packets";

        s.close();
      },
      30s);
}

// On a busy shard, messages sent one at a time (each waits for its reply)
// reach a member in full packets rather than one packet each; the last
// ones, held, come with the member's next reply, all in order.
TEST(WriteHold, ABusyShardsMembersGetFullPackets) {
  constexpr int kMessages = 16;
  struct Case {
    std::uint64_t busy_events;
    bool busy;
  };
  for (const Case& k : {Case{1'000'000, false}, Case{1, true}}) {
    SCOPED_TRACE(k.busy_events);
    Community c([&](hub::HubOptions& o) {
      fast_buckets(o);
      o.write_hold = 0s;
      o.busy_write_hold = 1h;
      o.busy_shard_events = k.busy_events;
      o.shard_load_window = 1h;
    });
    c.run(
        [&]() -> asio::awaitable<void> {
          Scene s;
          const bool ready = co_await set_up(c, s);
          if (!ready) co_return;
          TestClient& sender = s.sender;
          Observer& o = s.o;
          // On the busy shard: the observer's packets grow to their loopback
          // size a few round trips after the handshake; then each message is
          // an eighth of a packet, so the sixteen fill two.
          std::string filler;
          if (k.busy) {
            auto room = [&] {
              return with_session(c, o.id.user_id(),
                                  [](hub::HubSession& h) { return h.connection.packet_room()->load(); });
            };
            const bool grown = co_await until([&] { return room() > hub::kPacketRoom; });
            EXPECT_TRUE(grown) << room();
            filler = " " + std::string(room() / 8 - 120, 'x');
          }

          const std::uint64_t before = o.endpoint->traffic().packets_in;
          for (int n = 0; n < kMessages; ++n)
            co_await send_message(sender, s.channel, fmt::format("m {}{}", n, filler));
          if (!k.busy) co_await expect_messages(o.client, "m", kMessages);
          const std::uint64_t packets = o.endpoint->traffic().packets_in - before;
          const auto [held, early] = with_session(c, o.id.user_id(), [](hub::HubSession& s) {
            return std::pair<std::uint64_t, std::uint64_t>{s.client.held_visits(), s.client.early_visits()};
          });
          if (k.busy) {
            EXPECT_LT(packets, static_cast<std::uint64_t>(kMessages / 2)) << packets << " packets";
            EXPECT_GE(held, 1u);
            EXPECT_GE(early, 1u);
            std::vector<ServerFrame> got = co_await call(o.client, 7, req::Ping{});
            EXPECT_TRUE(!got.empty() && std::holds_alternative<ev::Pong>(got.back().ev));
            EXPECT_EQ(got.size(), static_cast<std::size_t>(kMessages + 1));
            for (std::size_t n = 0; n + 1 < got.size(); ++n) {
              auto* created = std::get_if<ev::MessageCreated>(&got[n].ev);
              EXPECT_TRUE(created && created->message.content == fmt::format("m {}{}", n, filler)) << n;
            }
          } else {
            EXPECT_GE(packets, static_cast<std::uint64_t>(kMessages)) << packets << " packets";
            EXPECT_EQ(held, 0u);
          }

          s.close();
        },
        30s);
  }
}

// On a busy shard a member sent messages steadily over several holds stays
// held from one release to the next: it gets every message in order, in
// a packet or so per hold, and each hold that had messages counts as a
// held wake-up. Once messages stop for longer than two holds it is let
// go, and the next message is not held.
TEST(WriteHold, AMemberSentMessagesSteadilyIsHeldAgainAfterEachRelease) {
  constexpr int kMessages = 16;
  constexpr auto kHold = 200ms;
  Community c([&](hub::HubOptions& o) {
    fast_buckets(o);
    o.write_hold = 0s;
    o.busy_write_hold = kHold;
    o.busy_shard_events = 1;
    o.shard_load_window = 1h;
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        Scene s;
        const bool ready = co_await set_up(c, s);
        if (!ready) co_return;
        TestClient& sender = s.sender;
        Observer& o = s.o;
        const auto held = [&] { return with_session(c, o.id.user_id(), [](hub::HubSession& s) { return s.client.held_visits(); }); };

        const std::uint64_t before = o.endpoint->traffic().packets_in;
        for (int k = 0; k < kMessages; ++k) {
          co_await send_message(sender, s.channel, fmt::format("m {}", k));
          co_await sleep_for(kHold / 6);  // 16 messages over more than two holds
        }
        co_await expect_messages(o.client, "m", kMessages);
        const std::uint64_t packets = o.endpoint->traffic().packets_in - before;
        const std::uint64_t after_flow = held();
        EXPECT_GE(after_flow, 2u);
        EXPECT_LT(packets, static_cast<std::uint64_t>(kMessages / 2)) << packets << " packets";

        co_await sleep_for(3 * kHold);
        co_await send_message(sender, s.channel, "lone 0");
        co_await expect_messages(o.client, "lone", 1);
        EXPECT_EQ(held(), after_flow);

        s.close();
      },
      30s);
}

// Held messages follow a connection that moves to another shard before its
// hold ends.
TEST(WriteHold, HeldMessagesReachAMemberWhoseConnectionMovesMeanwhile) {
  constexpr int kMessages = 8;
  Community c([](hub::HubOptions& o) {
    fast_buckets(o);
    o.write_hold = 1500ms;
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        Scene s;
        const bool ready = co_await set_up(c, s);
        if (!ready) co_return;
        TestClient& sender = s.sender;
        Observer& o = s.o;  // its `ready` was just written: what follows is held
        for (int k = 0; k < kMessages; ++k)
          co_await send_message(sender, s.channel, fmt::format("m {}", k));
        const auto [held, target] = with_session(c, o.id.user_id(), [](hub::HubSession& s) {
          const std::size_t to = (s.connection.shard() + 1) % kTestShards;
          s.connection.move_to_shard(to);
          return std::pair<std::uint64_t, std::size_t>{s.client.held_visits(), to};
        });
        EXPECT_GE(held, 1u);
        co_await expect_messages(o.client, "m", kMessages);
        EXPECT_EQ(with_session(c, o.id.user_id(), [](hub::HubSession& s) { return s.connection.shard(); }), target);

        s.close();
      },
      30s);
}

// A member that ends its session while messages are held for it still
// reads every one of them, then the end of the stream, long before the hold
// would have ended.
TEST(WriteHold, AMemberEndingItsSessionWhileHeldReadsEverythingFirst) {
  constexpr int kMessages = 8;
  Community c([](hub::HubOptions& o) {
    fast_buckets(o);
    o.write_hold = 1h;
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        Scene s;
        const bool ready = co_await set_up(c, s);
        if (!ready) co_return;
        TestClient& sender = s.sender;
        Observer& o = s.o;
        for (int k = 0; k < kMessages; ++k)
          co_await send_message(sender, s.channel, fmt::format("m {}", k));
        EXPECT_GE(with_session(c, o.id.user_id(), [](hub::HubSession& s) { return s.client.held_visits(); }), 1u);

        auto fin = co_await o.client.stream.finish();
        EXPECT_TRUE(fin.ok());
        co_await expect_messages(o.client, "m", kMessages);
        for (;;) {
          auto f = co_await o.client.next();
          EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.message());
          if (!f.ok() || !*f) break;
          EXPECT_TRUE(std::holds_alternative<ev::MemberUpserted>((*f)->ev));
        }

        s.close();
      },
      20s);
}

}  // namespace
}  // namespace tovra::hubtest
