// Voice rooms, key exchange and the audio and video relays over real QUIC
// on loopback: three logged-in clients in one voice channel.
#include <asio/experimental/awaitable_operators.hpp>

#include <fstream>
#include <set>

#include "proto/base64.h"
#include "proto/media_packets.h"
#include "server/hub/tests/harness.h"
#include "server/hub/voice_rooms.h"

namespace tovra::hubtest {
namespace {

using namespace asio::experimental::awaitable_operators;

struct Member {
  crypto::IdentityKey id = crypto::new_identity();
  TestClient client;
  std::uint32_t voice = 0;
};

// The next event of type T on `c`, skipping every other frame.
template <class T>
asio::awaitable<std::pair<std::uint64_t, T>> next_of(TestClient& c) {
  for (;;) {
    ServerFrame f = co_await c.expect_frame();
    if (auto* e = std::get_if<T>(&f.ev)) co_return std::make_pair(f.re, *e);
    if (std::holds_alternative<ev::Unknown>(f.ev)) co_return std::make_pair(std::uint64_t{0}, T{});
  }
}

// The reply to request `id`, skipping events.
asio::awaitable<ServerFrame> reply_to(TestClient& c, std::uint64_t id) {
  for (;;) {
    ServerFrame f = co_await c.expect_frame();
    if (f.re == id || std::holds_alternative<ev::Unknown>(f.ev)) co_return f;
  }
}

std::array<std::uint8_t, 32> session_key_bytes(std::uint8_t fill) {
  std::array<std::uint8_t, 32> k{};
  k.fill(fill);
  return k;
}

req::VoiceJoin join_request(const crypto::IdentityKey& id, std::int64_t channel, bool mute = false,
                            bool deaf = false) {
  const auto key = session_key_bytes(7);
  crypto::PublicKey pk{};
  std::copy(key.begin(), key.end(), pk.begin());
  const auto sig = crypto::sign_session_key(id, channel, pk);
  req::VoiceJoin j;
  j.channel_id = channel;
  j.e2ee_pub = base64::encode(std::span<const std::uint8_t>(key));
  j.e2ee_sig = base64::encode(std::span<const std::uint8_t>(sig));
  j.self_mute = mute;
  j.self_deaf = deaf;
  return j;
}

std::vector<std::uint8_t> datagram(std::uint8_t kind, std::uint8_t tag, std::size_t payload = 106) {
  std::vector<std::uint8_t> d{0xA1, kind, 1, 0, 0, 3, 0, 0, 0, tag, 0xEE, 0xEE, 0xEE, 0xEE};
  for (std::size_t i = 0; i < payload; ++i) d.push_back(static_cast<std::uint8_t>(tag + i));
  return d;
}

std::vector<std::uint8_t> video_packet(std::uint8_t track, bool key, std::uint32_t seq, std::size_t payload) {
  std::vector<std::uint8_t> p(22 + payload);
  p[0] = 0xB1;
  p[1] = track;
  p[2] = key ? 1 : 0;
  p[3] = 1;
  p[6] = static_cast<std::uint8_t>(seq >> 24);
  p[7] = static_cast<std::uint8_t>(seq >> 16);
  p[8] = static_cast<std::uint8_t>(seq >> 8);
  p[9] = static_cast<std::uint8_t>(seq);
  p[18] = static_cast<std::uint8_t>(payload >> 24);
  p[19] = static_cast<std::uint8_t>(payload >> 16);
  p[20] = static_cast<std::uint8_t>(payload >> 8);
  p[21] = static_cast<std::uint8_t>(payload);
  for (std::size_t i = 0; i < payload; ++i) p[22 + i] = static_cast<std::uint8_t>(seq * 31 + i);
  return p;
}

// This process's resident memory in bytes.
std::uint64_t resident_memory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The packet as a receiver must see it: the sender's session in bytes 10-13.
std::vector<std::uint8_t> stamped(std::vector<std::uint8_t> p, std::uint32_t session) {
  media::stamp_session(p, session);
  return p;
}

asio::awaitable<std::optional<std::vector<std::uint8_t>>> read_datagram_within(TestClient& c,
                                                                                std::chrono::milliseconds limit) {
  asio::steady_timer t(co_await asio::this_coro::executor, limit);
  auto r = co_await (c.conn.read_datagram() || t.async_wait(asio::use_awaitable));
  if (r.index() == 0 && std::get<0>(r).ok()) co_return std::move(std::get<0>(r)).value();
  co_return std::nullopt;
}

// One video packet from an incoming stream of `c`.
asio::awaitable<std::vector<std::uint8_t>> read_video(TestClient& c) {
  auto s = co_await c.conn.accept_uni();
  EXPECT_TRUE(s.ok());
  if (!s) co_return std::vector<std::uint8_t>{};
  auto bytes = co_await s->read_to_end(16 << 20);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.message());
  co_return bytes.ok() ? std::move(bytes).value() : std::vector<std::uint8_t>{};
}

// Sends one packet on a stream of its own; with `until_acknowledged`, waits
// until the server has acknowledged all of it.
asio::awaitable<void> send_video(TestClient& c, const std::vector<std::uint8_t>& packet,
                                 bool until_acknowledged = false) {
  auto s = co_await c.conn.open_uni();
  EXPECT_TRUE(s.ok());
  if (!s) co_return;
  auto st = co_await s->write(packet);
  EXPECT_TRUE(st.ok());
  (void)co_await s->finish();
  if (!until_acknowledged) co_return;
  auto delivered = co_await s->wait_delivered();
  EXPECT_TRUE(delivered.ok());
}

class VoiceRoom : public ::testing::Test {
 protected:
  explicit VoiceRoom(std::size_t members_per_shard = hub::kMembersPerShard)
      : c([members_per_shard](hub::HubOptions& o) { o.members_per_shard = members_per_shard; }) {
    auto ch = c.hub->db().create_channel("Lounge", static_cast<std::uint8_t>(ChannelKind::Voice));
    EXPECT_TRUE(ch.ok());
    voice_channel = ch->id;
    auto other = c.hub->db().create_channel("Den", static_cast<std::uint8_t>(ChannelKind::Voice));
    other_channel = other->id;
    auto text = c.hub->db().create_channel("general", static_cast<std::uint8_t>(ChannelKind::Text));
    text_channel = text->id;
  }

  // Logs the three members in; each has heard the others come online.
  asio::awaitable<void> log_in_all() {
    a.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.client.login(a.id, kOwnerCode, "A")));
    b.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.client.login(b.id, kMemberCode, "B")));
    cc.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await cc.client.login(cc.id, kMemberCode, "C")));
  }

  // `m` joins `channel`; every member sees the voice_upserted.
  asio::awaitable<void> join(Member& m, std::int64_t channel, std::uint64_t id = 10) {
    co_await m.client.send(id, join_request(m.id, channel));
    ServerFrame r = co_await reply_to(m.client, id);
    auto* ready = std::get_if<ev::VoiceReady>(&r.ev);
    EXPECT_NE(ready, nullptr) << (error_of(r) ? error_of(r)->message : "");
    if (ready) m.voice = ready->session;
    for (Member* other : {&a, &b, &cc}) {
      if (other == &m) continue;
      auto [re, up] = co_await next_of<ev::VoiceUpserted>(other->client);
      EXPECT_EQ(up.participant.session, m.voice);
    }
  }

  // D logs in too (after the others, so they hear about it first).
  asio::awaitable<void> log_in_outsider() {
    d.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await d.client.login(d.id, kMemberCode, "D")));
  }

  asio::awaitable<void> all_join() {
    co_await log_in_all();
    co_await join(a, voice_channel);
    co_await join(b, voice_channel);
    co_await join(cc, voice_channel);
  }

  asio::awaitable<void> request_ok(Member& m, std::uint64_t id, Request r) {
    co_await m.client.send(id, std::move(r));
    ServerFrame f = co_await reply_to(m.client, id);
    EXPECT_TRUE(std::holds_alternative<ev::Ok>(f.ev)) << (error_of(f) ? error_of(f)->message : "not ok");
  }

  Community c;
  Member a, b, cc, d;
  std::int64_t voice_channel = 0, other_channel = 0, text_channel = 0;
};

TEST_F(VoiceRoom, JoinAndLeaveAreSeenByEveryMember) {
  c.run([&]() -> asio::awaitable<void> {
    co_await log_in_all();
    co_await join(a, voice_channel);
    co_await b.client.send(11, join_request(b.id, voice_channel, false, true));
    ServerFrame r = co_await reply_to(b.client, 11);
    auto* ready = std::get_if<ev::VoiceReady>(&r.ev);
    EXPECT_NE(ready, nullptr);
    if (!ready) co_return;
    b.voice = ready->session;
    EXPECT_GT(b.voice, a.voice);
    EXPECT_EQ(ready->participants.size(), 2u);
    EXPECT_FALSE(ready->before.has_value());
    // Outside the call, C still sees who is in which room, deafen forcing mute.
    auto [re, up] = co_await next_of<ev::VoiceUpserted>(cc.client);
    EXPECT_EQ(up.participant.session, b.voice);
    EXPECT_TRUE(up.participant.self_mute);
    EXPECT_TRUE(up.participant.self_deaf);
    EXPECT_EQ(up.participant.e2ee_pub.size(), 43u);
    EXPECT_EQ(up.participant.e2ee_sig.size(), 86u);

    co_await request_ok(b, 12, req::VoiceLeave{});
    for (Member* m : {&a, &cc}) {
      auto [re2, removed] = co_await next_of<ev::VoiceRemoved>(m->client);
      EXPECT_EQ(removed.session, b.voice);
      EXPECT_EQ(removed.user_id, b.id.user_id());
      EXPECT_EQ(removed.channel_id, voice_channel);
    }
    // A rejoin gets a new number and the state it left with.
    co_await b.client.send(13, join_request(b.id, voice_channel));
    ServerFrame again = co_await reply_to(b.client, 13);
    auto* ready2 = std::get_if<ev::VoiceReady>(&again.ev);
    EXPECT_NE(ready2, nullptr);
    if (!ready2) co_return;
    EXPECT_GT(ready2->session, b.voice);
    EXPECT_TRUE(ready2->before && ready2->before->self_mute && ready2->before->self_deaf);

    // Joining another room leaves the first: voice_removed, then voice_upserted.
    co_await a.client.send(14, join_request(a.id, other_channel));
    auto [re3, gone] = co_await next_of<ev::VoiceRemoved>(cc.client);
    EXPECT_EQ(gone.session, a.voice);
    auto [re4, moved] = co_await next_of<ev::VoiceUpserted>(cc.client);
    EXPECT_EQ(moved.participant.channel_id, other_channel);

    // A connection that ends leaves its room.
    const std::uint32_t a_now = moved.participant.session;
    a.client.conn.close(0, "");
    auto [re5, left] = co_await next_of<ev::VoiceRemoved>(cc.client);
    EXPECT_EQ(left.session, a_now);
  });
}

TEST_F(VoiceRoom, JoinRefusals) {
  c.run([&]() -> asio::awaitable<void> {
    co_await log_in_all();
    struct Case {
      req::VoiceJoin join;
      ErrorCode code;
      std::string text;
    };
    auto bad_sig = join_request(a.id, voice_channel);
    bad_sig.e2ee_sig = join_request(a.id, other_channel).e2ee_sig;  // signed for another room
    auto foreign = join_request(b.id, voice_channel);                // signed by someone else
    auto short_key = join_request(a.id, voice_channel);
    short_key.e2ee_pub = base64::encode(std::string_view("0123456789012345678901234567890"));  // 31 bytes
    auto padded = join_request(a.id, voice_channel);
    const std::vector<Case> cases{
        {join_request(a.id, text_channel), ErrorCode::NotFound, "No such voice channel."},
        {join_request(a.id, 987654), ErrorCode::NotFound, "No such voice channel."},
        {bad_sig, ErrorCode::BadRequest, "E2EE key signature is invalid"},
        {foreign, ErrorCode::BadRequest, "E2EE key signature is invalid"},
        {short_key, ErrorCode::BadRequest, "bad E2EE key"},
    };
    std::uint64_t id = 20;
    for (const Case& k : cases) {
      co_await a.client.send(++id, k.join);
      ServerFrame f = co_await reply_to(a.client, id);
      auto err = error_of(f);
      EXPECT_TRUE(err && err->code == k.code && err->message == k.text) << k.text;
    }
    // Padding and surrounding white space are accepted and dropped.
    padded.e2ee_pub = "  " + padded.e2ee_pub + "=";
    co_await a.client.send(++id, padded);
    ServerFrame f = co_await reply_to(a.client, id);
    auto* ready = std::get_if<ev::VoiceReady>(&f.ev);
    EXPECT_TRUE(ready && ready->participants.size() == 1 && ready->participants[0].e2ee_pub.size() == 43);
  });
}

TEST_F(VoiceRoom, AudioDatagramsReachTheRoomStamped) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    // Malformed datagrams are dropped; the first thing B and C get is the good one.
    auto short_one = datagram(0, 1);
    short_one.resize(13);
    auto wrong_magic = datagram(0, 2);
    wrong_magic[0] = 0xA2;
    for (const auto& bad : {short_one, wrong_magic, datagram(1, 3), datagram(2, 4)})
      EXPECT_TRUE((co_await a.client.conn.send_datagram(bad)).ok());
    const auto good = datagram(0, 5);
    EXPECT_TRUE((co_await a.client.conn.send_datagram(good)).ok());
    for (Member* m : {&b, &cc}) {
      auto got = co_await read_datagram_within(m->client, 20000ms);
      EXPECT_TRUE(got.has_value());
      if (got) {
        EXPECT_EQ(*got, stamped(good, a.voice));
      }
    }
    // Never back to the sender.
    EXPECT_FALSE((co_await read_datagram_within(a.client, 150ms)).has_value());

    // A deafened member receives nothing until it hears again.
    co_await request_ok(cc, 30, req::VoiceState{false, true});
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(0, 6))).ok());
    auto to_b = co_await read_datagram_within(b.client, 20000ms);
    EXPECT_TRUE(to_b && (*to_b)[9] == 6);
    co_await request_ok(cc, 31, req::VoiceState{false, false});
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(0, 7))).ok());
    auto to_c = co_await read_datagram_within(cc.client, 20000ms);
    EXPECT_TRUE(to_c && (*to_c)[9] == 7) << "a deafened member got a datagram";
    auto also_b = co_await read_datagram_within(b.client, 20000ms);
    EXPECT_TRUE(also_b && (*also_b)[9] == 7);

    // A muted sender's microphone reaches nobody; screen sound goes to the
    // viewers of its screen only (none yet).
    co_await request_ok(a, 32, req::VoiceState{true, false});
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(0, 8))).ok());
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(3, 9))).ok());
    co_await request_ok(a, 33, req::VoiceState{false, false});
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(0, 10))).ok());
    auto next_b = co_await read_datagram_within(b.client, 20000ms);
    EXPECT_TRUE(next_b && (*next_b)[9] == 10);
    auto next_c = co_await read_datagram_within(cc.client, 20000ms);
    EXPECT_TRUE(next_c && (*next_c)[9] == 10);

    // After leaving, the datagrams of the leaver go nowhere.
    co_await request_ok(a, 34, req::VoiceLeave{});
    EXPECT_TRUE((co_await a.client.conn.send_datagram(datagram(0, 11))).ok());
    EXPECT_FALSE((co_await read_datagram_within(cc.client, 200ms)).has_value());
  });
}

// One member per shard before the next is filled: members who log in land
// on shards of their own.
class VoiceRoomSpread : public VoiceRoom {
 protected:
  VoiceRoomSpread() : VoiceRoom(1) {}
};

// Members who connect from their own sockets land on different shards of
// the server; joining the room moves each to the room's shard (its first
// member's), while the members already there talk, and every one of them
// hears every other exactly once, each datagram stamped with its own
// sender's session.
TEST_F(VoiceRoomSpread, MembersFromManySocketsMeetOnTheRoomsShardAndHearEachOtherOnce) {
  constexpr int kMembers = 8;
  c.run([&]() -> asio::awaitable<void> {
    std::vector<std::unique_ptr<quic::Endpoint>> sockets;
    std::vector<Member> room(kMembers);
    std::set<std::size_t> first_shards;
    for (int i = 0; i < kMembers; ++i) {
      auto bound = udp::bind_socket(c.io.get_executor(), "127.0.0.1:0");
      EXPECT_TRUE(bound.ok());
      if (!bound) co_return;
      sockets.push_back(std::move(bound->endpoint));
      room[i].client = co_await TestClient::connect(*sockets.back(), c.endpoint->local_address(),
                                                    quic::make_pinned_verifier(test_identity().fingerprint, 32));
      EXPECT_TRUE(is_ready(co_await room[i].client.login(room[i].id, kMemberCode, fmt::format("M{}", i))));
      c.hub->with_live([&](hub::LiveState& live) {
        for (const auto& [id, s] : live.sessions) first_shards.insert(s.connection.shard());
      });
      co_await room[i].client.send(10, join_request(room[i].id, voice_channel));
      ServerFrame r = co_await reply_to(room[i].client, 10);
      auto* ready = std::get_if<ev::VoiceReady>(&r.ev);
      EXPECT_NE(ready, nullptr);
      if (!ready) co_return;
      room[i].voice = ready->session;
      // Those in the room talk while the next one joins and moves.
      for (int k = 0; k < i; ++k)
        EXPECT_TRUE((co_await room[k].client.conn.send_datagram(datagram(0, static_cast<std::uint8_t>(100 + k)))).ok());
    }
    EXPECT_GE(first_shards.size(), 2u) << "all members landed on one shard: nothing had to move";
    // What was said during the joins reached whoever was in the room then;
    // it is not counted below.
    co_await sleep_for(300ms);
    for (auto& m : room)
      while ((co_await read_datagram_within(m.client, 20ms)).has_value()) {
      }

    auto shards_of_room = [&] {
      std::set<std::size_t> shards;
      c.hub->with_live([&](hub::LiveState& live) {
        for (const auto& [session, p] : live.participants) shards.insert(p.conn.shard());
      });
      return shards;
    };
    std::set<std::size_t> shards;
    (void)co_await until([&] {
      shards = shards_of_room();
      return shards.size() <= 1;
    }, 20ms);
    EXPECT_EQ(shards.size(), 1u) << "the room's members are still spread over shards";

    for (int i = 0; i < kMembers; ++i)
      EXPECT_TRUE((co_await room[i].client.conn.send_datagram(datagram(0, static_cast<std::uint8_t>(i)))).ok());
    for (int i = 0; i < kMembers; ++i) {
      std::multiset<int> heard;
      for (int k = 0; k < kMembers - 1; ++k) {
        auto got = co_await read_datagram_within(room[i].client, 20000ms);
        EXPECT_TRUE(got.has_value()) << "member " << i << " heard " << heard.size();
        if (!got) break;
        const int from = (*got)[9];
        EXPECT_LT(from, kMembers);
        if (from >= kMembers) continue;
        heard.insert(from);
        EXPECT_EQ(*got, stamped(datagram(0, static_cast<std::uint8_t>(from)), room[from].voice));
      }
      EXPECT_FALSE((co_await read_datagram_within(room[i].client, 100ms)).has_value()) << "member " << i;
      EXPECT_EQ(heard.count(i), 0u) << "member " << i << " heard itself";
      for (int j = 0; j < kMembers; ++j)
        if (j != i) EXPECT_EQ(heard.count(j), 1u) << "member " << i << " from " << j;
    }
    for (auto& m : room) m.client.conn.close(0, "");
    for (auto& s : sockets) s->close(0, "");
  });
}

TEST_F(VoiceRoom, ScreenSoundReachesViewersOnly) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    TrackInfo screen;
    screen.id = 2;
    screen.kind = TrackKind::Screen;
    screen.width = 1920;
    screen.height = 1080;
    screen.fps = 30;
    co_await request_ok(a, 40, req::Publish{screen});
    co_await request_ok(b, 41, req::Subscribe{a.voice, 2});
    auto [re, viewers] = co_await next_of<ev::VoiceUpserted>(cc.client);  // the publish
    auto [re2, viewers2] = co_await next_of<ev::VoiceUpserted>(cc.client);  // the new viewer
    EXPECT_EQ(viewers2.participant.tracks.at(0).viewers, std::vector<std::uint32_t>{b.voice});
    co_await request_ok(a, 42, req::VoiceState{true, false});  // muted: screen sound still flows
    const auto sound = datagram(3, 12);
    EXPECT_TRUE((co_await a.client.conn.send_datagram(sound)).ok());
    auto got = co_await read_datagram_within(b.client, 20000ms);
    EXPECT_TRUE(got && *got == stamped(sound, a.voice));
    EXPECT_FALSE((co_await read_datagram_within(cc.client, 200ms)).has_value());
  });
}

TEST_F(VoiceRoom, WrappedKeysReachExactlyTheirSessions) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    co_await log_in_outsider();
    co_await join(d, other_channel, 50);
    req::E2eeKeys keys;
    keys.epoch = 9;
    keys.keys = {
        WrappedKey{b.voice, Bytes(12, 1), Bytes(48, 2)},
        WrappedKey{b.voice, Bytes(12, 3), Bytes(48, 4)},     // a second key for B: dropped
        WrappedKey{a.voice, Bytes(12, 5), Bytes(48, 6)},     // to oneself: dropped
        WrappedKey{d.voice, Bytes(12, 7), Bytes(48, 8)},     // another room: dropped
        WrappedKey{cc.voice, Bytes(33, 9), Bytes(48, 10)},   // nonce too long: dropped
        WrappedKey{cc.voice, Bytes(12, 11), Bytes(48, 12)},  // C already counted: dropped
        WrappedKey{4000000, Bytes(12, 13), Bytes(48, 14)},   // nobody
    };
    co_await request_ok(a, 51, keys);
    // A marker key to C in a second request shows that nothing else reached C.
    req::E2eeKeys marker;
    marker.epoch = 10;
    marker.keys = {WrappedKey{cc.voice, Bytes(12, 15), Bytes(256, 16)}, WrappedKey{d.voice, Bytes(1, 0), Bytes(1, 0)}};
    co_await request_ok(a, 52, marker);
    auto [re, to_b] = co_await next_of<ev::E2eeKey>(b.client);
    EXPECT_EQ(to_b, (ev::E2eeKey{a.voice, 9, Bytes(12, 1), Bytes(48, 2)}));
    auto [re2, to_c] = co_await next_of<ev::E2eeKey>(cc.client);
    EXPECT_EQ(to_c, (ev::E2eeKey{a.voice, 10, Bytes(12, 15), Bytes(256, 16)}));
    // D (another room) got nothing: its next frame is the reply to its ping.
    co_await d.client.send(53, req::Ping{5});
    ServerFrame f = co_await d.client.expect_frame();
    while (!std::holds_alternative<ev::Pong>(f.ev)) {
      EXPECT_FALSE(std::holds_alternative<ev::E2eeKey>(f.ev));
      f = co_await d.client.expect_frame();
    }
    // Too many keys are refused whole.
    req::E2eeKeys many;
    many.keys.resize(257, WrappedKey{b.voice, Bytes(12, 1), Bytes(48, 2)});
    co_await a.client.send(54, many);
    auto err = error_of(co_await reply_to(a.client, 54));
    EXPECT_TRUE(err && err->code == ErrorCode::BadRequest && err->message == "too many keys");
  });
}


TrackInfo camera_track() {
  TrackInfo t;
  t.id = 1;
  t.kind = TrackKind::Camera;
  t.width = 1280;
  t.height = 720;
  t.fps = 30;
  return t;
}

TEST_F(VoiceRoom, VideoFrameReachesSubscribersIntactFromTheFirstKeyframe) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    co_await request_ok(a, 60, req::Publish{camera_track()});
    co_await request_ok(b, 61, req::Subscribe{a.voice, 1});
    co_await request_ok(cc, 62, req::Subscribe{a.voice, 1});
    for (int i = 0; i < 2; ++i) {
      auto [re, kf] = co_await next_of<ev::KeyframeRequested>(a.client);
      EXPECT_EQ(kf.track, 1);
    }
    const auto delta = video_packet(1, false, 1, 3000);
    const auto key = video_packet(1, true, 2, 50000);
    const auto after = video_packet(1, false, 3, 700);
    const auto unpublished = video_packet(2, true, 4, 100);  // no screen track: reaches nobody
    // Each frame is a stream of its own, and streams may complete at the
    // server in any order (the 700-byte one before the 50,000-byte one, or
    // a lost packet holding one back): each waits for the server's
    // acknowledgement, so they reach the relay in this order.
    co_await send_video(a.client, delta, true);
    co_await send_video(a.client, unpublished, true);
    co_await send_video(a.client, key, true);
    co_await send_video(a.client, after, true);
    for (Member* m : {&b, &cc}) {
      EXPECT_EQ(co_await read_video(m->client), stamped(key, a.voice));
      EXPECT_EQ(co_await read_video(m->client), stamped(after, a.voice));
    }
  });
}

// A camera packet's stream is stopped, and nothing of it relayed, when its
// header is not a media packet's or names more than 8 MiB of payload, and
// when 24 of the publisher's streams are being read already; those 24
// still arrive whole once their bytes come.
TEST_F(VoiceRoom, MediaStreamsPastTheLimitsAreStoppedAndRelayNothing) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    co_await request_ok(a, 70, req::Publish{camera_track()});
    co_await request_ok(b, 71, req::Subscribe{a.voice, 1});
    // Opens a stream with `first` and nothing more yet.
    auto start = [&](std::span<const std::uint8_t> first) -> asio::awaitable<std::optional<quic::Stream>> {
      auto s = co_await a.client.conn.open_uni();
      EXPECT_TRUE(s.ok());
      if (!s) co_return std::nullopt;
      EXPECT_TRUE((co_await s->write(first)).ok());
      co_return *s;
    };
    // The stream was stopped: what is sent after the stop fails.
    auto stopped = [&](quic::Stream s, std::span<const std::uint8_t> rest) -> asio::awaitable<bool> {
      co_await sleep_for(100ms);
      Status st = co_await s.write(rest);
      if (st) st = co_await s.finish();
      if (st) st = co_await s.wait_delivered();
      co_return !st.ok();
    };
    const auto big = video_packet(1, true, 1, 200000);
    auto too_large = big;
    too_large[18] = 0x00, too_large[19] = 0x80, too_large[20] = 0x00, too_large[21] = 0x01;  // 8,388,609
    auto not_media = big;
    not_media[0] = 0xB2;
    for (const auto* bad : {&too_large, &not_media}) {
      auto s = co_await start(std::span(*bad).first(1000));
      if (!s) co_return;
      EXPECT_TRUE(co_await stopped(*s, std::span(*bad).subspan(1000))) << "magic " << int((*bad)[0]);
    }

    // 24 packets under way take every permit: the 25th is stopped at once.
    constexpr std::uint32_t kPermits = 24;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<quic::Stream> under_way;
    for (std::uint32_t i = 0; i < kPermits; ++i) {
      packets.push_back(video_packet(1, true, 10 + i, 3000));
      auto s = co_await start(std::span(packets.back()).first(1500));
      if (!s) co_return;
      under_way.push_back(*s);
    }
    co_await sleep_for(100ms);
    const auto extra = video_packet(1, true, 99, 200000);
    auto s25 = co_await start(std::span(extra).first(1000));
    if (!s25) co_return;
    EXPECT_TRUE(co_await stopped(*s25, std::span(extra).subspan(1000)));
    for (std::uint32_t i = 0; i < kPermits; ++i) {
      EXPECT_TRUE((co_await under_way[i].write(std::span(packets[i]).subspan(1500))).ok());
      EXPECT_TRUE((co_await under_way[i].finish()).ok());
    }
    // Each of the 24 reaches the subscriber whole (in any order), and
    // nothing else does.
    std::set<std::vector<std::uint8_t>> got;
    for (std::uint32_t i = 0; i < kPermits; ++i) got.insert(co_await read_video(b.client));
    std::set<std::vector<std::uint8_t>> want;
    for (const auto& p : packets) want.insert(stamped(p, a.voice));
    EXPECT_EQ(got, want);
    asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
    auto more = co_await (b.client.conn.accept_uni() || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(more.index(), 1u) << "a stopped packet was relayed";
  });
}

TEST_F(VoiceRoom, TrackAndSubscriptionRefusals) {
  c.run([&]() -> asio::awaitable<void> {
    co_await all_join();
    co_await log_in_outsider();
    co_await join(d, other_channel, 70);
    auto bad = camera_track();
    bad.fps = 241;
    auto mismatched = camera_track();
    mismatched.id = 2;
    TrackInfo mic;
    struct Case {
      Member* who;
      Request req;
      ErrorCode code;
      std::string text;
    };
    const std::vector<Case> cases{
        {&a, req::Publish{bad}, ErrorCode::BadRequest, "invalid track"},
        {&a, req::Publish{mismatched}, ErrorCode::BadRequest, "invalid track"},
        {&a, req::Publish{mic}, ErrorCode::BadRequest, "invalid track"},
        {&b, req::Subscribe{a.voice, 1}, ErrorCode::NotFound, "that stream has ended"},
        {&b, req::Subscribe{a.voice, 3}, ErrorCode::BadRequest, "only video tracks can be subscribed"},
        {&b, req::Subscribe{4000000, 1}, ErrorCode::NotFound, "that person left"},
        {&d, req::Subscribe{a.voice, 1}, ErrorCode::Forbidden, "not in the same voice channel"},
    };
    std::uint64_t id = 71;
    for (const Case& k : cases) {
      co_await k.who->client.send(++id, k.req);
      auto err = error_of(co_await reply_to(k.who->client, id));
      EXPECT_TRUE(err && err->code == k.code && err->message == k.text) << k.text;
    }
    co_await request_ok(d, ++id, req::VoiceLeave{});
    co_await d.client.send(++id, req::Subscribe{a.voice, 1});
    auto err = error_of(co_await reply_to(d.client, id));
    EXPECT_TRUE(err && err->message == "join the voice channel first");
    co_await d.client.send(++id, req::Publish{camera_track()});
    err = error_of(co_await reply_to(d.client, id));
    EXPECT_TRUE(err && err->message == "not in a voice channel");
  });
}

// A client whose connection takes at most `window` bytes it has not read.
asio::awaitable<TestClient> connect_small_window(Community& c, std::uint64_t window) {
  quic::ClientConfig config;
  config.verifier = quic::make_pinned_verifier(test_identity().fingerprint, 32);
  config.transport.connection_window = window;
  config.transport.stream_window = window;
  auto conn = co_await c.client_endpoint->connect(c.endpoint->local_address(), config);
  EXPECT_TRUE(conn.ok());
  TestClient t;
  t.conn = std::move(*conn);
  EXPECT_TRUE((co_await t.conn.handshake()).ok());
  co_return t;
}

TEST_F(VoiceRoom, StalledSubscriberIsSkippedWithoutDelayingOthers) {
  c.run([&]() -> asio::awaitable<void> {
    a.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.client.login(a.id, kOwnerCode, "A")));
    b.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.client.login(b.id, kMemberCode, "B")));
    // C never reads its video streams, and its small window stops the
    // server's writes to it after a few packets.
    cc.client = co_await connect_small_window(c, 48 << 10);
    EXPECT_TRUE(is_ready(co_await cc.client.login(cc.id, kMemberCode, "C")));
    co_await join(a, voice_channel);
    co_await join(b, voice_channel);
    co_await join(cc, voice_channel);
    co_await request_ok(a, 80, req::Publish{camera_track()});
    co_await request_ok(b, 81, req::Subscribe{a.voice, 1});
    co_await request_ok(cc, 82, req::Subscribe{a.voice, 1});

    constexpr std::uint32_t kFrames = 60;
    constexpr auto kGap = 40ms;  // 2.4 s of video
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::uint32_t i = 0; i < kFrames; ++i) sent.push_back(video_packet(1, i == 0, i, 16000));

    auto publish = [&]() -> asio::awaitable<void> {
      for (const auto& p : sent) {
        co_await send_video(a.client, p);
        co_await sleep_for(kGap);
      }
    };
    std::vector<std::vector<std::uint8_t>> at_b;
    auto watch = [&]() -> asio::awaitable<void> {
      while (at_b.size() < kFrames) at_b.push_back(co_await read_video(b.client));
    };
    const auto start = std::chrono::steady_clock::now();
    co_await (publish() && watch());
    const auto span = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(at_b.size(), sent.size());
    if (at_b.size() != sent.size()) co_return;
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(at_b[i], stamped(sent[i], a.voice)) << i;

    const bool lagging = c.hub->with_live([&](hub::LiveState& live) {
      return live.participants.at(a.voice).subscribers.at(1).at(cc.voice).state->lagging.load();
    });
    EXPECT_TRUE(lagging);

    // A heard of C's trouble, within the 1.5 s throttle: the two subscribes
    // asked at once, the relay at most once per 1.5 s after that.
    co_await a.client.send(83, req::Ping{1});
    std::size_t asked = 0;
    for (;;) {
      ServerFrame f = co_await a.client.expect_frame();
      if (std::holds_alternative<ev::Pong>(f.ev) || std::holds_alternative<ev::Unknown>(f.ev)) break;
      if (std::holds_alternative<ev::KeyframeRequested>(f.ev)) ++asked;
    }
    const auto most = 2 + static_cast<std::size_t>(std::chrono::duration<double>(span).count() / 1.5) + 1;
    EXPECT_GE(asked, 3u);
    EXPECT_LE(asked, most);
  });
}

// The number of keyframe_requested events `m` gets before the pong of a ping.
asio::awaitable<std::size_t> keyframe_requests_until_pong(Member& m, std::uint64_t id) {
  co_await m.client.send(id, req::Ping{id});
  std::size_t n = 0;
  for (;;) {
    ServerFrame f = co_await m.client.expect_frame();
    if (std::holds_alternative<ev::Pong>(f.ev) || std::holds_alternative<ev::Unknown>(f.ev)) co_return n;
    if (std::holds_alternative<ev::KeyframeRequested>(f.ev)) ++n;
  }
}

TEST(VoiceTimes, RememberedStateLastsUnder900SecondsAndKeyframeAsksAreThrottled) {
  hub::MonoTime now = std::chrono::steady_clock::now();
  Community c([&](hub::HubOptions& o) { o.clock = [&now] { return now; }; });
  auto ch = c.hub->db().create_channel("Lounge", static_cast<std::uint8_t>(ChannelKind::Voice));
  const std::int64_t room = ch->id;
  Member a, b;
  c.run([&]() -> asio::awaitable<void> {
    a.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await a.client.login(a.id, kOwnerCode, "A")));
    b.client = co_await TestClient::connect(c);
    EXPECT_TRUE(is_ready(co_await b.client.login(b.id, kMemberCode, "B")));

    auto join_before = [&](std::uint64_t id) -> asio::awaitable<std::optional<SelfVoiceState>> {
      co_await b.client.send(id, join_request(b.id, room, true, false));
      ServerFrame f = co_await reply_to(b.client, id);
      auto* r = std::get_if<ev::VoiceReady>(&f.ev);
      EXPECT_NE(r, nullptr);
      if (r) b.voice = r->session;
      co_return r ? r->before : std::nullopt;
    };
    EXPECT_FALSE((co_await join_before(10)).has_value());
    co_await b.client.send(11, req::VoiceLeave{});
    (void)co_await reply_to(b.client, 11);
    now += 899s;
    auto before = co_await join_before(12);
    EXPECT_TRUE(before && before->self_mute && !before->self_deaf);
    co_await b.client.send(13, req::VoiceLeave{});
    (void)co_await reply_to(b.client, 13);
    now += 900s;
    EXPECT_FALSE((co_await join_before(14)).has_value());

    co_await a.client.send(20, join_request(a.id, room));
    ServerFrame joined = co_await reply_to(a.client, 20);
    if (auto* ready = std::get_if<ev::VoiceReady>(&joined.ev)) a.voice = ready->session;
    co_await a.client.send(21, req::Publish{camera_track()});
    (void)co_await reply_to(a.client, 21);
    co_await b.client.send(22, req::Subscribe{a.voice, 1});  // asks at once
    (void)co_await reply_to(b.client, 22);
    EXPECT_EQ(co_await keyframe_requests_until_pong(a, 23), 1u);

    const std::vector<std::pair<std::chrono::milliseconds, std::size_t>> steps{
        {100ms, 0}, {300ms, 1}, {100ms, 0}, {299ms, 0}, {1ms, 1}};
    std::uint64_t id = 30;
    for (const auto& [advance, expected] : steps) {
      now += advance;
      co_await b.client.send(++id, req::RequestKeyframe{a.voice, 1});
      (void)co_await reply_to(b.client, id);
      EXPECT_EQ(co_await keyframe_requests_until_pong(a, ++id), expected) << advance.count();
    }
  });
}
// A long call's worth of camera frames, each its own stream, published as
// fast as the relay takes them: neither the publisher's connection on the
// server nor the subscribers' connections keep anything of finished
// streams, and resident memory stays flat.
TEST_F(VoiceRoom, CameraFramesOfALongCallLeaveNoMemoryBehind) {
  // An hour at 30 frames a second would be 108,000; a fifth of that shows
  // the same within a test's time.
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::uint32_t kFrames = 1'500;  // the sanitizer's quarantine hides memory anyway
#else
  constexpr std::uint32_t kFrames = 21'600;
#endif
  std::uint64_t warm = 0, end = 0;
  c.run(
      [&]() -> asio::awaitable<void> {
        co_await all_join();
        co_await request_ok(a, 90, req::Publish{camera_track()});
        co_await request_ok(b, 91, req::Subscribe{a.voice, 1});
        co_await request_ok(cc, 92, req::Subscribe{a.voice, 1});
        bool stop = false;
        std::size_t seen_b = 0, seen_c = 0;
        auto watch = [](TestClient& m, std::size_t& seen, const bool& stop) -> asio::awaitable<void> {
          while (!stop) {
            asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
            auto r = co_await (m.conn.accept_uni() || t.async_wait(asio::use_awaitable));
            if (r.index() == 1) continue;
            auto& s = std::get<0>(r);
            if (!s) co_return;
            auto bytes = co_await s->read_to_end(1 << 20);
            if (bytes) ++seen;
          }
        };
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, watch(b.client, seen_b, stop), asio::detached);
        asio::co_spawn(ex, watch(cc.client, seen_c, stop), asio::detached);
        for (std::uint32_t i = 0; i < kFrames; ++i) {
          if (i == kFrames / 10) warm = resident_memory();
          co_await send_video(a.client, video_packet(1, i % 300 == 0, i, 200));
        }
        // One more frame, acknowledged: the server holds every earlier
        // frame's stream before they are counted. A server behind on a busy
        // machine may refuse a frame while its streams in flight are at
        // their limit, so it is sent again until one is taken.
        bool taken = false;
        for (std::uint32_t i = kFrames; i < kFrames + 50 && !taken; ++i) {
          auto s = co_await a.client.conn.open_uni();
          if (!s) break;
          if ((co_await s->write(video_packet(1, false, i, 200))).ok() && (co_await s->finish()).ok())
            taken = (co_await s->wait_delivered()).ok();
          if (!taken) co_await sleep_for(20ms);
        }
        EXPECT_TRUE(taken);
        // On the server: the three control streams and nothing else.
        auto server_side = [&] {
          return c.hub->with_live([&](hub::LiveState& live) {
            std::size_t n = 0;
            for (const auto& [id, s] : live.sessions) n += s.connection.open_peer_streams();
            return n;
          });
        };
        (void)co_await until([&] {
          return server_side() <= 3 && b.client.conn.open_peer_streams() == 0 &&
                 cc.client.conn.open_peer_streams() == 0;
        });
        stop = true;
        EXPECT_EQ(server_side(), 3u);
        EXPECT_EQ(b.client.conn.open_peer_streams(), 0u);
        EXPECT_EQ(cc.client.conn.open_peer_streams(), 0u);
        EXPECT_GT(seen_b, 0u);
        EXPECT_GT(seen_c, 0u);
        end = resident_memory();
        co_await sleep_for(200ms);
      },
      std::chrono::seconds(110));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(end, warm + (8u << 20)) << "warm " << warm << " end " << end;
#endif
}

}  // namespace
}  // namespace tovra::hubtest
