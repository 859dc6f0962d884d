// A fan-out hands each writer thread one item per frame, and that thread
// queues the frame on each of its receivers. These tests check what that
// must not change: a member's frames keep the order they were sent in,
// whichever way each was sent (fan-out or lone send) and wherever the
// member's connection moves; a member that stops reading is refused at the
// same byte count either way; and nothing handed over is lost when a
// member leaves, nor delivered to a login that was refused.
#include <set>

#include "server/hub/client.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

hub::Frame frame_of(std::string_view body) { return hub::Frame::from_body(body); }

// A frame of exactly `n` bytes, length prefix included.
hub::Frame sized(std::size_t n) { return frame_of(std::string(n - 4, 'x')); }

std::vector<std::string> drain(hub::FrameReceiver& r) {
  std::vector<std::string> out;
  while (auto f = r.try_next()) {
    r.written(f->size());
    out.emplace_back(f->body());
  }
  return out;
}

// One step of a member's traffic: a fan-out frame (through a batch, as the
// hub sends events), a lone send (a reply), or a run of the writer's thread.
enum class Step : std::uint8_t { fan_out, reply, run };

TEST(FanoutFeed, AMembersFramesKeepTheirOrderWhicheverWayEachWasSent) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"events then the reply, nothing run between", {Step::fan_out, Step::fan_out, Step::reply}},
      {"reply, event, reply", {Step::reply, Step::fan_out, Step::reply, Step::fan_out}},
      {"a run between the event and its reply", {Step::fan_out, Step::run, Step::reply, Step::fan_out, Step::reply}},
      {"replies only", {Step::reply, Step::reply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context writers;  // runs only at Step::run
    auto [client, receiver] = hub::Client::make(writers.get_executor(), quic::Connection{}, nullptr);
    // A second member on the same thread gets every fan-out frame too.
    auto [other, other_receiver] = hub::Client::make(writers.get_executor(), quic::Connection{}, nullptr);
    std::vector<std::string> sent, got, other_sent;
    int n = 0;
    for (Step s : c.steps) {
      const std::string body = fmt::format("{}", n++);
      switch (s) {
        case Step::fan_out: {
          hub::WakeBatch batch;
          EXPECT_TRUE(other.send_frame(frame_of(body), batch));
          EXPECT_TRUE(client.send_frame(frame_of(body), batch));
          other_sent.push_back(body);
          sent.push_back(body);
          break;
        }
        case Step::reply:
          EXPECT_TRUE(client.send_frame(frame_of(body)));
          sent.push_back(body);
          break;
        case Step::run: {
          writers.restart();
          writers.poll();
          auto more = drain(receiver);
          got.insert(got.end(), more.begin(), more.end());
          break;
        }
      }
    }
    auto rest = drain(receiver);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(drain(other_receiver), other_sent);
    EXPECT_EQ(client.queued(), 0u);
    EXPECT_EQ(other.queued(), 0u);
  }
}

// The bound is the same for a frame sent alone and for one a fan-out hands
// over: 16 MiB queued is allowed, one byte more is not queued (and would
// close the connection), and once the writer takes a frame off there is
// room again.
// Each writer thread queues a fan-out frame on its receivers under a count
// of its own: the frame's own count rises by one per thread, not one per
// receiver, and the bytes outlive every other reference until the last
// receiver has written them.
TEST(FanoutFeed, EachThreadQueuesAFrameUnderACountOfItsOwn) {
  constexpr int kPerThread = 5;
  asio::io_context a, b;
  std::vector<std::pair<hub::Client, hub::FrameReceiver>> members;
  for (asio::io_context* ctx : {&a, &b})
    for (int i = 0; i < kPerThread; ++i)
      members.push_back(hub::Client::make(ctx->get_executor(), quic::Connection{}, nullptr));
  hub::Frame f = frame_of("to everyone");
  {
    hub::WakeBatch batch;
    for (auto& [client, receiver] : members) EXPECT_TRUE(client.send_frame(f, batch));
  }
  a.poll();
  b.poll();
  EXPECT_EQ(f.use_count(), 3);  // the caller's and one per thread
  for (std::size_t i = 0; i + 1 < members.size(); ++i)
    EXPECT_EQ(drain(members[i].second), std::vector<std::string>{"to everyone"});
  EXPECT_EQ(f.use_count(), 2);  // the thread whose last receiver has not written it yet
  f = hub::Frame();
  EXPECT_EQ(drain(members.back().second), std::vector<std::string>{"to everyone"});
}

TEST(FanoutFeed, AMemberThatStopsReadingIsRefusedAtTheSameBoundEitherWay) {
  for (bool fan_out : {false, true}) {
    SCOPED_TRACE(fan_out ? "fan-out" : "lone send");
    asio::io_context writers;
    auto [client, receiver] = hub::Client::make(writers.get_executor(), quic::Connection{}, nullptr);
    const auto send = [&, &client = client](const hub::Frame& f) {
      if (!fan_out) return client.send_frame(f);
      hub::WakeBatch batch;
      const bool handed = client.send_frame(f, batch);
      batch.flush();
      writers.restart();
      writers.poll();  // the writer's thread queues and counts it
      return handed;
    };
    const std::size_t chunk = 1'048'576;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(send(sized(chunk)));
    EXPECT_EQ(client.queued(), 16u * chunk);
    const bool sent = send(sized(5));
    if (!fan_out) {
      EXPECT_FALSE(sent);  // a fan-out learns it only on the writer's thread
    }
    EXPECT_EQ(client.queued(), 16u * chunk);

    // The writer takes one frame: the 16 are all there, the 17th is not.
    auto first = receiver.try_next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), chunk);
    receiver.written(chunk);
    EXPECT_TRUE(send(sized(5)));
    EXPECT_EQ(client.queued(), 15u * chunk + 5);
    std::vector<std::size_t> sizes;
    while (auto f = receiver.try_next()) sizes.push_back(f->size());
    std::vector<std::size_t> want(15, chunk);
    want.push_back(5);
    EXPECT_EQ(sizes, want);
  }
}

// Frames handed to a thread that has not run yet when the member goes.
TEST(FanoutFeed, NothingHandedOverIsLostWhenTheMemberLeavesAndNothingReachesARefusedLogin) {
  enum class End : std::uint8_t { leaves, writer_ends, login_refused, context_goes };
  for (End end : {End::leaves, End::writer_ends, End::login_refused, End::context_goes}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto writers = std::make_unique<asio::io_context>();
    auto made = hub::Client::make(writers->get_executor(), quic::Connection{}, nullptr);
    std::optional<hub::Client> client = std::move(made.first);
    std::optional<hub::FrameReceiver> receiver = std::move(made.second);
    std::vector<std::string> got;
    bool ended = false;
    // The writer waits for frames (but for a context that goes before it
    // would run).
    if (end != End::context_goes)
      asio::co_spawn(*writers, [&]() -> asio::awaitable<void> {
        while (auto f = co_await receiver->next()) {
          receiver->written(f->size());
          got.emplace_back(f->body());
        }
        ended = true;
      }, asio::detached);
    writers->poll();

    if (end == End::login_refused) client->hold();
    for (const char* body : {"one", "two", "three"}) {
      hub::WakeBatch batch;
      EXPECT_TRUE(client->send_frame(frame_of(body), batch));
    }
    switch (end) {
      case End::leaves:
        client.reset();  // the last clone: the queue closes with the frames still handed over
        writers->restart();
        writers->poll();
        EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
        EXPECT_TRUE(ended);
        break;
      case End::writer_ends: {
        // The writer is gone before its thread queues them: they are let
        // go of, and later sends say the writer has ended.
        auto [c2, r2] = hub::Client::make(writers->get_executor(), quic::Connection{}, nullptr);
        {
          hub::WakeBatch batch;
          EXPECT_TRUE(c2.send_frame(frame_of("lost"), batch));
        }
        { hub::FrameReceiver gone = std::move(r2); }
        writers->restart();
        writers->poll();
        EXPECT_FALSE(c2.send_frame(frame_of("late")));
        EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
        break;
      }
      case End::login_refused:
        client->drop_held();
        EXPECT_TRUE(client->send_frame(frame_of("refused")));
        writers->restart();
        writers->poll();
        EXPECT_EQ(got, (std::vector<std::string>{"refused"}));
        EXPECT_EQ(client->queued(), 0u);
        break;
      case End::context_goes:
        // The server stops with the frames still handed over: they go with
        // the context (the sanitizer build's leak check sees a queue kept
        // alive through its inbox).
        client.reset();
        receiver.reset();
        writers.reset();
        EXPECT_TRUE(got.empty());
        break;
    }
  }
}

// The senders' message buckets refill 10,000 times faster: the burst is
// about order, not rate limits.
void fast_buckets(hub::HubOptions& o) {
  const auto epoch = std::chrono::steady_clock::now();
  o.clock = [epoch] { return epoch + (std::chrono::steady_clock::now() - epoch) * 10'000; };
}

// Through a real server: a member whose connection moves from shard to
// shard while a burst of messages pours in (its own pings' replies mixed
// in) hears every message once, in the order sent, as do the others.
TEST(FanoutFeed, AMemberWhoseConnectionMovesDuringABurstHearsEveryMessageInOrder) {
  constexpr int kMessages = 300;
  constexpr int kMoves = 6;
  Community c([](hub::HubOptions& o) {
    fast_buckets(o);
    o.members_per_shard = 2;  // the members spread over the shards
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        auto ch = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
        EXPECT_TRUE(ch.ok());
        if (!ch) co_return;
        std::vector<TestClient> members(4);
        std::vector<crypto::IdentityKey> ids;
        for (std::size_t i = 0; i < members.size(); ++i) {
          ids.push_back(crypto::new_identity());
          members[i] = co_await TestClient::connect(c);
          EXPECT_TRUE(is_ready(co_await members[i].login(ids[i], i == 0 ? kOwnerCode : kMemberCode,
                                                         fmt::format("M{}", i))));
        }
        TestClient& sender = members[0];
        TestClient& mover = members[1];
        const std::string mover_id = ids[1].user_id();
        const auto move_mover = [&](int k) {
          c.hub->with_live([&](hub::LiveState& live) {
            for (auto& [id, s] : live.sessions)
              if (s.user_id == mover_id) s.connection.move_to_shard((s.connection.shard() + 1 + k) % kTestShards);
          });
        };
        // Every message written before anything is read; the mover's
        // connection moves between them.
        for (int k = 0; k < kMessages; ++k) {
          req::SendMessage m;
          m.channel_id = ch->id;
          m.content = fmt::format("m {}", k);
          m.nonce = m.content;
          co_await sender.send(static_cast<std::uint64_t>(100 + k), std::move(m));
          if (k % (kMessages / kMoves) == kMessages / kMoves / 2) {
            move_mover(k);
            co_await mover.send(static_cast<std::uint64_t>(10 + k), req::Ping{});
            co_await sleep_for(std::chrono::milliseconds(2));
          }
        }
        for (std::size_t i = 1; i < members.size(); ++i) {
          int next = 0;
          while (next < kMessages) {
            ServerFrame f = co_await next_relevant(members[i]);
            if (std::holds_alternative<ev::Unknown>(f.ev)) break;  // the stream failed: reported there
            if (std::holds_alternative<ev::Pong>(f.ev)) continue;
            auto* created = std::get_if<ev::MessageCreated>(&f.ev);
            EXPECT_NE(created, nullptr) << "member " << i;
            if (!created) break;
            EXPECT_EQ(created->message.content, fmt::format("m {}", next)) << "member " << i;
            ++next;
          }
          EXPECT_EQ(next, kMessages) << "member " << i;
        }
        for (auto& m : members) m.conn.close(0, "");
      },
      60s);
}

}  // namespace
}  // namespace tovra::hubtest
