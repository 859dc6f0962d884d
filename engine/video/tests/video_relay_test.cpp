// A camera track from capture to a watcher's picture through the real relay:
// an in-process community on a real UDP socket, two members in "Lounge" with
// exchanged call keys, A's test camera encoded and sent by its local track,
// B's receive tasks feeding a decoder thread that fills B's frame registry.
#include <gtest/gtest.h>

#include <map>

#include "engine/call/receive.h"
#include "engine/call/tests/call_fixture.h"
#include "engine/video/local_track.h"
#include "engine/video/video_decoder.h"
#include "proto/media_packets.h"
#include "server/hub/tests/harness.h"

namespace tovra::calltest {
namespace {

using hubtest::Community;
using hubtest::TestClient;

// Video to a decoder per watched track, as the call life cycle wires it.
class DecodingDelivery : public call::MediaDelivery {
 public:
  DecodingDelivery(std::shared_ptr<call::FrameRegistry> registry, std::function<void()> request_key)
      : registry_(std::move(registry)), request_key_(std::move(request_key)) {}
  void audio(std::uint32_t, std::uint8_t, std::uint32_t, std::uint8_t, std::span<const std::uint8_t>,
             call::MonoTime) override {}
  void video(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, bool key,
             std::vector<std::uint8_t> payload) override {
    std::lock_guard l(mutex_);
    auto it = decoders_.find({session, kind});
    if (it == decoders_.end()) {
      auto out = call::frame_sink(registry_, session, kind);
      auto handle = video::spawn_decoder([out](video::RgbaPicture p) { out(p.width, p.height, std::move(p.pixels)); },
                                         request_key_);
      if (!handle) return;
      it = decoders_.emplace(std::pair{session, kind}, std::move(*handle)).first;
    }
    it->second.push_packet(sequence, key, std::move(payload));
  }
  void close() {
    std::lock_guard l(mutex_);
    decoders_.clear();
  }

 private:
  std::shared_ptr<call::FrameRegistry> registry_;
  std::function<void()> request_key_;
  std::mutex mutex_;  // guards decoders_; taken alone
  std::map<std::pair<std::uint32_t, std::uint8_t>, video::DecoderHandle> decoders_;
};

struct Peer {
  Peer(std::int64_t channel, const ManualClock& clock) : call(id, channel, clock) {}
  crypto::IdentityKey id = crypto::new_identity();
  Member call;
  TestClient client;
  std::uint32_t voice = 0;
  bool pumping = false;

  asio::awaitable<void> rotate() {
    e2ee::Rotation r = e2ee::rotate(*call.link.keys->lock(), call.link.keys->now());
    if (r.keys.empty()) co_return;
    Request keys = req::E2eeKeys{r.epoch, std::move(r.keys)};
    co_await client.send(0, std::move(keys));
  }
  bool holds_key_of(Peer& other) {
    std::uint16_t e;
    {
      auto k = other.call.link.keys->lock();
      e = k->pending ? k->pending->epoch : k->epoch();
    }
    auto keys = call.link.keys->lock();
    auto it = keys->peers.find(other.voice);
    return it != keys->peers.end() && !it->second.call_keys.empty() && it->second.call_keys.back().epoch == e;
  }
  // Applies the voice events to the keys; counts relayed key-frame requests.
  asio::awaitable<void> pump(std::function<void()> on_keyframe_request) {
    pumping = true;
    for (;;) {
      auto f = co_await client.next();
      if (!f.ok() || !*f) break;
      const Event& ev = (*f)->ev;
      if (auto* ready = std::get_if<ev::VoiceReady>(&ev)) {
        voice = ready->session;
        {
          auto keys = call.link.keys->lock();
          keys->own_session = voice;
          for (const auto& p : ready->participants) e2ee::accept_peer_key(*keys, p);
        }
        co_await rotate();
      } else if (auto* up = std::get_if<ev::VoiceUpserted>(&ev)) {
        if (voice != 0 && e2ee::accept_peer_key(*call.link.keys->lock(), up->participant)) co_await rotate();
      } else if (auto* key = std::get_if<ev::E2eeKey>(&ev)) {
        auto keys = call.link.keys->lock();
        e2ee::accept_wrapped_key(*keys, key->from, key->epoch, key->nonce, key->ct, call.link.keys->now());
      } else if (std::holds_alternative<ev::KeyframeRequested>(ev)) {
        if (on_keyframe_request) on_keyframe_request();
      }
    }
    pumping = false;
  }
};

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
  std::atomic<int> asked{0}, relayed{0};

  c.run([&]() -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    a.client = co_await TestClient::connect(c);
    EXPECT_TRUE(hubtest::is_ready(co_await a.client.login(a.id, hubtest::kOwnerCode, "A")));
    b.client = co_await TestClient::connect(c);
    EXPECT_TRUE(hubtest::is_ready(co_await b.client.login(b.id, hubtest::kMemberCode, "B")));
    a.call.link.connection = a.client.conn;
    b.call.link.connection = b.client.conn;
    // A relayed request_keyframe reaches A's camera track.
    asio::co_spawn(ex, a.pump([&] {
      ++relayed;
      if (camera) camera->request_key_frame();
    }), asio::detached);
    asio::co_spawn(ex, b.pump({}), asio::detached);
    std::uint64_t id = 10;
    for (Peer* p : {&a, &b}) {
      auto announced = e2ee::announce_session_key(*p->call.link.keys->lock());
      Request join = req::VoiceJoin{lounge, std::move(announced.e2ee_pub), std::move(announced.e2ee_sig), false, false};
      co_await p->client.send(++id, std::move(join));
    }
    auto keyed = [&] { return a.voice && b.voice && a.holds_key_of(b) && b.holds_key_of(a); };
    bool all_keyed = co_await eventually(keyed);
    EXPECT_TRUE(all_keyed);
    if (!all_keyed) co_return;
    clock.advance(300ms);

    // B's decoder asks for key frames through the server, as the call does.
    auto delivery = std::make_shared<DecodingDelivery>(b_registry, [&, ex, pub = a.voice] {
      ++asked;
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
