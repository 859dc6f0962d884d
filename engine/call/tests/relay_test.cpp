// A call through the real relay: an in-process community on a real UDP
// socket, three members logged in with the hub's loopback test client,
// joining "Lounge" with signed session keys and exchanging e2ee_keys as the
// call life cycle does; audio and video go through the sinks, the relay and
// the receive tasks.
#include <gtest/gtest.h>

#include "engine/call/receive.h"
#include "engine/call/send_sinks.h"
#include "engine/call/stream_sender.h"
#include "engine/call/tests/call_fixture.h"
#include "engine/call/tests/relay_peer.h"
#include "proto/media_packets.h"
#include "server/hub/tests/harness.h"

namespace tovra::calltest {
namespace {

using hubtest::Community;
using hubtest::TestClient;

TEST(Relay, ThreeMembersHearAndSeeEachOtherEndToEnd) {
  ManualClock clock;
  Community c;
  auto ch = c.hub->db().create_channel("Lounge", static_cast<std::uint8_t>(ChannelKind::Voice));
  ASSERT_TRUE(ch.ok());
  const std::int64_t lounge = ch->id;
  // The peers live outside the coroutine because the detached pumps below keep using them until
  // the test has seen each one stop.
  Peer a(lounge, clock), b(lounge, clock), cc(lounge, clock);

  c.run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    a.client = co_await TestClient::connect(c);
    EXPECT_TRUE(hubtest::is_ready(co_await a.client.login(a.id, hubtest::kOwnerCode, "A")));
    b.client = co_await TestClient::connect(c);
    EXPECT_TRUE(hubtest::is_ready(co_await b.client.login(b.id, hubtest::kMemberCode, "B")));
    cc.client = co_await TestClient::connect(c);
    EXPECT_TRUE(hubtest::is_ready(co_await cc.client.login(cc.id, hubtest::kMemberCode, "C")));
    Peer* all[] = {&a, &b, &cc};
    for (Peer* p : all) {
      p->call.link.connection = p->client.conn;
      // Each pump runs beside this script: it takes the member's session number from VoiceReady,
      // accepts the peers' keys and rotates its own. The waits for keys below depend on it.
      asio::co_spawn(ex, p->pump(), asio::detached);
    }
    // Incremented before use: the joins go out as 11, 12 and 13, and the later requests as 14 to
    // 16. The pumps send their keys with id 0.
    std::uint64_t id = 10;
    for (Peer* p : all) {
      auto announced = e2ee::announce_session_key(*p->call.link.keys->lock());
      Request join = req::VoiceJoin{lounge, std::move(announced.e2ee_pub), std::move(announced.e2ee_sig), false, false};
      co_await p->client.send(++id, std::move(join));
    }
    // Checks all six ordered pairs. A member whose voice is still 0 has no session to look a key
    // up by. Since only the newest key counts, a member that rotates for a later joiner makes this
    // false again until the new key has arrived.
    auto keyed = [&] {
      for (Peer* x : all)
        for (Peer* y : all)
          if (x != y && (y->voice == 0 || !x->holds_key_of(*y))) return false;
      return true;
    };
    bool all_keyed = co_await eventually(keyed);
    EXPECT_TRUE(all_keyed) << "the members did not exchange their call keys";
    if (!all_keyed) co_return;
    clock.advance(300ms);  // every pending key takes over
    b.receiving = std::make_unique<call::CallReceiveTasks>(ex, b.call.link);
    cc.receiving = std::make_unique<call::CallReceiveTasks>(ex, cc.call.link);

    // A's microphone reaches B and C under A's stamped session.
    auto mic = call::send_datagram(a.call.link);
    // Packet i is filled with the byte i. A's microphone numbering starts at 0 here, so the
    // sequence number tells the expected payload in the check below.
    for (std::uint8_t i = 0; i < 5; ++i) mic(media::kKindMic, 0, std::vector<std::uint8_t>(80, i));
    // Datagrams may be lost even on loopback, so four of the five are enough.
    auto heard = [&] { return b.call.delivery->audio_count() >= 4 && cc.call.delivery->audio_count() >= 4; };
    bool both_heard = co_await eventually(heard);
    EXPECT_TRUE(both_heard);
    for (Peer* p : {&b, &cc}) {
      std::lock_guard l(p->call.delivery->mutex);
      for (const auto& r : p->call.delivery->audio_packets) {
        EXPECT_EQ(r.session, a.voice);
        EXPECT_EQ(r.payload, std::vector<std::uint8_t>(80, static_cast<std::uint8_t>(r.sequence)));
      }
    }

    // A's camera reaches its subscriber B, not C.
    TrackInfo camera{1, TrackKind::Camera, 640, 480, 30, {}};
    // The subscription names A's session and the track id 1 from `camera`, so the two must agree.
    Request publish = req::Publish{camera}, subscribe = req::Subscribe{a.voice, 1};
    co_await a.client.send(++id, std::move(publish));
    co_await b.client.send(++id, std::move(subscribe));
    co_await sleep_for(200ms);  // both requests applied
    auto video = call::start_video_sending(ex, a.call.link, clock.now(), media::kKindCamera);
    const std::vector<std::uint8_t> frame(30000, 0x77);
    video.sink(frame, true);
    auto seen = [&] { return b.call.delivery->video_count() == 1; };
    bool b_saw = co_await eventually(seen);
    EXPECT_TRUE(b_saw);
    if (b_saw) {
      EXPECT_EQ(b.call.delivery->video_packets[0].session, a.voice);
      EXPECT_EQ(b.call.delivery->video_packets[0].payload, frame);
      EXPECT_EQ(b.call.delivery->video_packets[0].flag, 1);
    }
    // C never subscribed, so B's frame must not have reached it either.
    EXPECT_EQ(cc.call.delivery->video_count(), 0u);

    // C leaves; A and B rotate. A goes on sending across the switch-over and
    // B opens every packet.
    const std::uint16_t before = a.newest_epoch();
    Request leave = req::VoiceLeave{};
    co_await cc.client.send(++id, std::move(leave));
    cc.receiving.reset();
    // From here C's keys->lock() yields nothing, so its pump skips further events instead of
    // taking keys or rotating.
    cc.call.link.keys->end();
    auto rekeyed = [&] { return a.newest_epoch() != before && b.holds_key_of(a) && a.holds_key_of(b); };
    bool rotated = co_await eventually(rekeyed);
    EXPECT_TRUE(rotated);
    const std::size_t heard_before = b.call.delivery->audio_count();
    // The clock has stood still since the rotation, so these five are sealed while A's new key is
    // still pending. The five after the advance use the new key.
    for (std::uint8_t i = 0; i < 5; ++i) mic(media::kKindMic, 0, std::vector<std::uint8_t>(80, i));
    clock.advance(300ms);
    for (std::uint8_t i = 0; i < 5; ++i) mic(media::kKindMic, 0, std::vector<std::uint8_t>(80, i));
    // Ten were sent, and two may be lost on the way.
    auto more = [&] { return b.call.delivery->audio_count() >= heard_before + 8; };
    bool b_heard = co_await eventually(more);
    EXPECT_TRUE(b_heard);
    // newest_epoch() prefers a pending key, so equality shows that the new key has become the
    // current one.
    EXPECT_EQ(a.call.link.keys->lock()->epoch(), a.newest_epoch());
    // Lost packets are tolerated above, but one that arrives and can't be opened is not.
    EXPECT_EQ(b.call.link.traffic->undecryptable.load(), 0u);
    EXPECT_EQ(cc.call.link.traffic->undecryptable.load(), 0u);
    // Five microphone packets before C left and ten after it.
    EXPECT_GE(a.call.link.traffic->datagrams_sent.load(), 15u);

    b.receiving.reset();
    for (Peer* p : all) p->client.conn.close(0, "");
    // Closing the connections makes next() fail, which ends each pump's loop. The test must not
    // return before that, as the pumps still refer to the peers.
    auto quiet = [&] { return !a.pumping && !b.pumping && !cc.pumping; };
    bool stopped = co_await eventually(quiet);
    EXPECT_TRUE(stopped);
  });
}

}  // namespace
}  // namespace tovra::calltest
