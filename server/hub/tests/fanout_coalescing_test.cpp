// Fan-out under load: the wake-ups of one shard's writers wait in one inbox
// (a fan-out while a visit is pending joins it, one after the visit starts
// a new one at once), and through a real server every member hears every
// message of a fast burst from several senders once and in each sender's
// order, and every announcement of a burst of logins.
#include <set>

#include "server/hub/client.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

hub::Frame frame_of(std::string_view body) { return hub::Frame::from_body(body); }

std::vector<std::string> drain(hub::FrameReceiver& r) {
  std::vector<std::string> out;
  while (auto f = r.try_next()) out.emplace_back(f->body());
  return out;
}

TEST(FanoutInbox, FanoutsWhileAVisitIsPendingShareItAndALaterOneStartsAnother) {
  asio::io_context writers;  // not running: the visits wait until polled
  std::vector<std::pair<hub::Client, hub::FrameReceiver>> queues;
  for (int i = 0; i < 3; ++i) queues.push_back(hub::Client::make(writers.get_executor(), quic::Connection{}, nullptr));
  for (const char* body : {"one", "two", "three"}) {
    hub::WakeBatch batch;
    for (auto& [client, receiver] : queues) EXPECT_TRUE(client.send_frame(frame_of(body), batch));
  }
  // Three fan-outs to three writers: one visit takes them all.
  EXPECT_EQ(writers.poll(), 1u);
  EXPECT_EQ(writers.poll(), 0u);
  for (auto& [client, receiver] : queues)
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"one", "two", "three"}));

  // Once the visit has run, the next fan-out is handed over at once.
  writers.restart();
  {
    hub::WakeBatch batch;
    EXPECT_TRUE(queues[1].first.send_frame(frame_of("four"), batch));
  }
  EXPECT_EQ(writers.poll(), 1u);
  EXPECT_EQ(drain(queues[1].second), (std::vector<std::string>{"four"}));
  EXPECT_TRUE(drain(queues[0].second).empty());
}

// A fan-out that asks for it hands the first kEarlyHandOver writers of
// one executor over as soon as they are queued, so their shard starts on
// them while the rest are still being queued; the rest go when the
// fan-out ends, and every writer gets its frames in order. One that does
// not ask hands everything over at its end.
TEST(FanoutInbox, AFanOutHandsItsFirstWritersOverBeforeItHasQueuedTheRest) {
  asio::io_context writers;  // not running: the visits wait until polled
  const std::size_t n = hub::kEarlyHandOver + 3;
  std::vector<std::pair<hub::Client, hub::FrameReceiver>> queues;
  for (std::size_t i = 0; i < n; ++i)
    queues.push_back(hub::Client::make(writers.get_executor(), quic::Connection{}, nullptr));
  {
    hub::WakeBatch batch(true);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(queues[i].first.send_frame(frame_of("one"), batch));
      writers.restart();
      // Nothing is handed over before the first kEarlyHandOver are queued,
      // then one visit for them; the later ones wait for the batch's end.
      EXPECT_EQ(writers.poll(), i + 1 == hub::kEarlyHandOver ? 1u : 0u) << "target " << i;
    }
    // A second frame for a writer already visited joins the batch's rest.
    EXPECT_TRUE(queues[0].first.send_frame(frame_of("two"), batch));
    writers.restart();
    EXPECT_EQ(writers.poll(), 0u);
  }
  writers.restart();
  EXPECT_EQ(writers.poll(), 1u);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::string> want = i == 0 ? std::vector<std::string>{"one", "two"} : std::vector<std::string>{"one"};
    EXPECT_EQ(drain(queues[i].second), want) << "writer " << i;
  }

  // A batch that does not ask for it hands everything over at its end.
  {
    hub::WakeBatch batch;
    for (auto& [client, receiver] : queues) EXPECT_TRUE(client.send_frame(frame_of("three"), batch));
    writers.restart();
    EXPECT_EQ(writers.poll(), 0u);
  }
  writers.restart();
  EXPECT_EQ(writers.poll(), 1u);
  for (auto& [client, receiver] : queues) EXPECT_EQ(drain(receiver), std::vector<std::string>{"three"});
}

TEST(FanoutInbox, AVisitDroppedWithItsContextLetsGoOfItsQueues) {
  auto writers = std::make_unique<asio::io_context>();
  {
    auto [client, receiver] = hub::Client::make(writers->get_executor(), quic::Connection{}, nullptr);
    hub::WakeBatch batch;
    EXPECT_TRUE(client.send_frame(frame_of("never visited"), batch));
  }
  // The queue now lives only in the inbox's list, the visit unrun; the
  // context goes with it (the sanitizer build's leak check sees a queue
  // kept alive through its inbox).
  writers.reset();
  SUCCEED();
}

// Members spread over every shard, several senders each sending a burst of
// messages without waiting for the replies: each member (the senders
// included) hears every message once, each sender's in the order sent.
TEST(FanoutCoalescing, EveryMemberHearsEachMessageOfAFastBurstOnceAndInOrder) {
  constexpr int kMembers = 12;
  constexpr int kSenders = 3;
  constexpr int kPerSender = 150;
  Community c([](hub::HubOptions& o) {
    o.members_per_shard = 3;
    // The senders' message buckets refill 10,000 times faster: the burst
    // is about fan-out, not rate limits.
    const auto epoch = std::chrono::steady_clock::now();
    o.clock = [epoch] { return epoch + (std::chrono::steady_clock::now() - epoch) * 10'000; };
  });
  c.run(
      [&]() -> asio::awaitable<void> {
        auto ch = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
        EXPECT_TRUE(ch.ok());
        if (!ch) co_return;
        std::vector<TestClient> members(kMembers);
        for (int i = 0; i < kMembers; ++i) {
          members[i] = co_await TestClient::connect(c);
          EXPECT_TRUE(is_ready(co_await members[i].login(crypto::new_identity(), i == 0 ? kOwnerCode : kMemberCode,
                                                         fmt::format("M{}", i))));
        }
        // The senders' requests all written before anything is read.
        for (int k = 0; k < kPerSender; ++k)
          for (int s = 0; s < kSenders; ++s) {
            req::SendMessage m;
            m.channel_id = ch->id;
            m.content = fmt::format("{} {}", s, k);
            m.nonce = fmt::format("{}-{}", s, k);
            co_await members[s].send(static_cast<std::uint64_t>(100 + k), std::move(m));
          }
        for (int i = 0; i < kMembers; ++i) {
          std::vector<int> next(kSenders, 0);
          int messages = 0;
          while (messages < kSenders * kPerSender) {
            ServerFrame f = co_await next_relevant(members[i]);
            if (std::holds_alternative<ev::Unknown>(f.ev)) break;  // the stream failed: reported there
            if (f.re != 0) continue;                                // a sender's replies
            auto* created = std::get_if<ev::MessageCreated>(&f.ev);
            EXPECT_NE(created, nullptr) << "member " << i;
            if (!created) break;
            int s = -1, k = -1;
            EXPECT_EQ(std::sscanf(created->message.content.c_str(), "%d %d", &s, &k), 2);
            EXPECT_TRUE(s >= 0 && s < kSenders) << created->message.content;
            if (s < 0 || s >= kSenders) break;
            EXPECT_EQ(k, next[static_cast<std::size_t>(s)]) << "member " << i << " sender " << s;
            next[static_cast<std::size_t>(s)] = k + 1;
            ++messages;
          }
          EXPECT_EQ(next, std::vector<int>(kSenders, kPerSender)) << "member " << i;
        }
        for (auto& m : members) m.conn.close(0, "");
      },
      60s);
}

// A burst of logins: each member hears one announcement for every member
// that came online after it (those not online in its `ready`) and none for
// those that were.
TEST(FanoutCoalescing, ALoginBurstAnnouncesEachLaterMemberToEveryoneOnce) {
  constexpr int kMembers = 16;
  Community c([](hub::HubOptions& o) { o.members_per_shard = 4; });
  c.run(
      [&]() -> asio::awaitable<void> {
        std::vector<crypto::IdentityKey> ids;
        for (int i = 0; i < kMembers; ++i) ids.push_back(crypto::new_identity());
        // The members exist already, so the logins need no invite and may
        // all run at once.
        for (int i = 0; i < kMembers; ++i)
          EXPECT_TRUE(
              c.hub->db().upsert_member(ids[i].user_id(), fmt::format("M{}", i), MemberRole::Member).ok());
        std::vector<TestClient> members(kMembers);
        std::vector<std::set<std::string>> online_at_ready(kMembers);
        auto ex = co_await asio::this_coro::executor;
        int done = 0;
        for (int i = 0; i < kMembers; ++i)
          asio::co_spawn(
              ex,
              [&, i]() -> asio::awaitable<void> {
                members[i] = co_await TestClient::connect(c);
                ServerFrame f = co_await members[i].login(ids[i], std::nullopt, fmt::format("M{}", i));
                auto* ready = std::get_if<ev::Ready>(&f.ev);
                EXPECT_NE(ready, nullptr) << "member " << i;
                if (ready)
                  for (const auto& m : ready->members)
                    if (m.online) online_at_ready[i].insert(m.user_id);
                ++done;
              },
              asio::detached);
        while (done < kMembers) co_await sleep_for(5ms);
        // A closing marker behind the announcements: once a member reads
        // it, everything queued for it before has arrived.
        auto ch = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
        EXPECT_TRUE(ch.ok());
        if (!ch) co_return;
        req::SendMessage m;
        m.channel_id = ch->id;
        m.content = "end";
        m.nonce = "end";
        co_await members[0].send(7, std::move(m));
        for (int i = 0; i < kMembers; ++i) {
          std::multiset<std::string> heard;
          for (;;) {
            ServerFrame f = co_await members[i].expect_frame();
            if (std::holds_alternative<ev::Unknown>(f.ev)) break;
            if (auto* up = std::get_if<ev::MemberUpserted>(&f.ev)) {
              EXPECT_TRUE(up->member.online);
              heard.insert(up->member.user_id);
              continue;
            }
            if (std::holds_alternative<ev::MessageCreated>(f.ev)) break;
          }
          std::multiset<std::string> want;
          for (int j = 0; j < kMembers; ++j)
            if (j != i && !online_at_ready[i].contains(ids[j].user_id())) want.insert(ids[j].user_id());
          EXPECT_EQ(heard, want) << "member " << i;
        }
        for (auto& mem : members) mem.conn.close(0, "");
      },
      60s);
}

}  // namespace
}  // namespace tovra::hubtest
