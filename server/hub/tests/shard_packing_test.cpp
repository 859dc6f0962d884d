// Logged-in members are packed onto few shards: the choice itself, and a
// community whose members log in from sockets of their own, each moved to
// the first shard with room before its writer starts, where every event
// still reaches every member once and in order.
#include "server/hub/shard_packing.h"
#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

TEST(ShardPacking, FirstShardWithRoomElseStays) {
  struct Case {
    std::vector<std::size_t> loads;  // the current shard's count includes the connection
    std::size_t current;
    std::size_t want;
  };
  const Case cases[] = {
      {{0, 0, 1, 0}, 2, 0},    // an empty first shard takes it
      {{3, 1, 0, 0}, 1, 1},    // shard 0 full at 3: it stays on the next, its own
      {{3, 3, 0, 1}, 3, 2},    // the first with room comes before its own
      {{3, 3, 3, 4}, 3, 3},    // every shard full: it stays where it arrived
      {{2, 0, 0, 0}, 0, 0},    // already on the first with room
      {{4, 0, 0, 0}, 0, 1},    // over the limit where it is (others arrived meanwhile): the next
      {{1}, 0, 0},             // one shard only
  };
  for (const auto& c : cases)
    EXPECT_EQ(hub::packed_shard(c.loads, c.current, 3), c.want)
        << "loads " << c.loads[0] << " ... current " << c.current;
}

TEST(ShardPacking, MembersFromManySocketsFillShardsInOrderAndHearEveryMessageInOrder) {
  constexpr std::size_t kLimit = 3;
  constexpr int kMembers = 8;
  constexpr int kMessages = 5;
  Community c([](hub::HubOptions& o) { o.members_per_shard = kLimit; });
  c.run([&]() -> asio::awaitable<void> {
    auto ch = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
    EXPECT_TRUE(ch.ok());
    if (!ch) co_return;
    std::vector<std::unique_ptr<quic::Endpoint>> sockets;
    std::vector<TestClient> members(kMembers);
    std::vector<crypto::IdentityKey> ids;
    for (int i = 0; i < kMembers; ++i) ids.push_back(crypto::new_identity());
    std::vector<std::size_t> arrived_on;  // the shard each member's connection started on
    std::vector<std::size_t> loads = c.endpoint->connections_per_shard();
    for (int i = 0; i < kMembers; ++i) {
      auto bound = udp::bind_socket(c.io.get_executor(), "127.0.0.1:0");
      EXPECT_TRUE(bound.ok());
      if (!bound) co_return;
      sockets.push_back(std::move(bound->endpoint));
      members[i] = co_await TestClient::connect(*sockets.back(), c.endpoint->local_address(),
                                                quic::make_pinned_verifier(test_identity().fingerprint, 32));
      const auto now = c.endpoint->connections_per_shard();
      for (std::size_t s = 0; s < now.size(); ++s)
        if (now[s] > loads[s]) arrived_on.push_back(s);
      EXPECT_TRUE(is_ready(co_await members[i].login(ids[i], i == 0 ? kOwnerCode : kMemberCode,
                                                     fmt::format("M{}", i))));
      loads = c.endpoint->connections_per_shard();
    }
    // Sessions in login order: 3 on shard 0, 3 on shard 1, 2 on shard 2.
    std::vector<std::size_t> shard_of_member;
    c.hub->with_live([&](hub::LiveState& live) {
      for (const auto& [id, s] : live.sessions) shard_of_member.push_back(s.connection.shard());
    });
    EXPECT_EQ(shard_of_member, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 2, 2}));
    EXPECT_EQ(c.endpoint->connections_per_shard(), (std::vector<std::size_t>{3, 3, 2, 0}));
    EXPECT_EQ(arrived_on.size(), static_cast<std::size_t>(kMembers));
    EXPECT_NE(arrived_on, shard_of_member) << "every member arrived where it belongs: nothing moved";

    // The last member sends; everyone else (on every shard, the sender's
    // own included) hears each message once, in the order sent.
    for (int k = 0; k < kMessages; ++k) {
      req::SendMessage m;
      m.channel_id = ch->id;
      m.content = fmt::format("packed {}", k);
      m.nonce = std::to_string(k);
      co_await members[kMembers - 1].send(static_cast<std::uint64_t>(10 + k), std::move(m));
    }
    for (int i = 0; i < kMembers - 1; ++i) {
      for (int k = 0; k < kMessages; ++k) {
        ServerFrame f = co_await next_relevant(members[i]);
        auto* created = std::get_if<ev::MessageCreated>(&f.ev);
        EXPECT_NE(created, nullptr) << "member " << i << " message " << k;
        if (!created) break;
        EXPECT_EQ(created->message.content, fmt::format("packed {}", k)) << "member " << i;
      }
    }
    for (auto& m : members) m.conn.close(0, "");
    for (auto& s : sockets) s->close(0, "");
  });
}

}  // namespace
}  // namespace tovra::hubtest
