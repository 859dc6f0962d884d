// A camera track from capture to a watcher's picture through the real relay:
// an in-process community on a real UDP socket, two members in "Lounge" with
// exchanged call keys, A's test camera encoded and sent by its local track,
// B's receive tasks feeding a decoder thread that fills B's frame registry.
#include <gtest/gtest.h>

#include "engine/call/receive.h"
#include "engine/video/local_track.h"
#include "engine/video/tests/video_call_pair.h"
#include "proto/media_packets.h"

namespace tovra::calltest {
namespace {

TEST(VideoRelay, WatcherJoiningMidStreamSeesTheCameraAfterAKeyFrame) {
  ManualClock clock;
  Community c;
  auto ch = c.hub->db().create_channel("Lounge", static_cast<std::uint8_t>(ChannelKind::Voice));
  ASSERT_TRUE(ch.ok());
  const std::int64_t lounge = ch->id;
  Peer a(lounge, clock), b(lounge, clock);
  auto a_registry = std::make_shared<call::FrameRegistry>();
  auto b_registry = std::make_shared<call::FrameRegistry>();
  std::optional<video::LocalTrack> camera;
  std::atomic<int> relayed{0};

  c.run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    // A relayed request_keyframe reaches A's camera track.
    const bool keyed = co_await join_pair(c, a, b, lounge, clock, [&] {
      ++relayed;
      if (camera) camera->request_key_frame();
    });
    EXPECT_TRUE(keyed);
    if (!keyed) co_return;
    std::uint64_t id = 20;

    // B's decoder asks for key frames through the server, as the call does.
    auto delivery = std::make_shared<DecodingDelivery>(b_registry, [&, ex, pub = a.voice] {
      asio::co_spawn(ex, [&, pub]() -> asio::awaitable<void> {
        Request r = req::RequestKeyframe{pub, media::kKindCamera};
        co_await b.client.send(0, std::move(r));
      }, asio::detached);
    });
    b.call.link.delivery = delivery;
    auto receiving = std::make_unique<call::CallReceiveTasks>(ex, b.call.link);

    // A's camera runs (and is previewed) before B subscribes.
    video::SendingContext ctx{a.call.link, clock.now(), a.voice};
    auto track = video::start_local_track(ctx, ex, a_registry, media::kKindCamera, "test:camera",
                                          video::VideoParams{320, 180, 30, 400'000, false});
    EXPECT_TRUE(track) << track.message();
    if (!track) co_return;
    EXPECT_EQ(track->info(), (TrackInfo{1, TrackKind::Camera, 320, 180, 30, {}}));
    camera.emplace(std::move(*track));
    Request publish = req::Publish{camera->info()};
    co_await a.client.send(++id, std::move(publish));
    auto previewed = [&] { return call::remote_video_frame(*a_registry, a.voice, 1) != nullptr; };
    EXPECT_TRUE(co_await eventually(previewed));
    co_await sleep_for(300ms);  // well past the first key frame

    Request subscribe = req::Subscribe{a.voice, 1};
    co_await b.client.send(++id, std::move(subscribe));
    auto shown = [&] { return call::remote_video_frame(*b_registry, a.voice, 1) != nullptr; };
    bool b_sees = co_await eventually(shown);
    EXPECT_TRUE(b_sees);
    if (b_sees) {
      auto f = call::remote_video_frame(*b_registry, a.voice, 1);
      EXPECT_EQ(f->width, 320u);
      EXPECT_EQ(f->height, 180u);
      EXPECT_EQ(f->pixels.size(), 320u * 180 * 4);
      const auto first = f->serial;
      auto moving = [&] { return call::remote_video_frame(*b_registry, a.voice, 1)->serial > first; };
      EXPECT_TRUE(co_await eventually(moving));
    }
    // The subscription itself asks the publisher for a key frame through the
    // server (B may also have asked, had P frames come first).
    EXPECT_GE(relayed.load(), 1);
    EXPECT_EQ(b.call.link.traffic->undecryptable.load(), 0u);

    camera.reset();
    delivery->close();
    receiving.reset();
    for (Peer* p : {&a, &b}) p->client.conn.close(0, "");
    auto quiet = [&] { return !a.pumping && !b.pumping; };
    EXPECT_TRUE(co_await eventually(quiet));
  });
}

}  // namespace
}  // namespace tovra::calltest
