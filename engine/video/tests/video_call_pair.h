#pragma once
// Two call members over an in-process community, as the call life cycle
// would wire them for video: key exchange from the voice events, relayed
// key-frame requests, and a delivery that decodes each watched track into a
// frame registry. Shared by the relay test and the relay benchmark.
#include <asio.hpp>

#include <functional>
#include <map>
#include <mutex>

#include "engine/call/frame_registry.h"
#include "engine/call/tests/call_fixture.h"
#include "engine/call/tests/relay_peer.h"
#include "engine/video/video_decoder.h"
#include "server/hub/tests/harness.h"

namespace tovra::calltest {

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

// Logs both in, joins them to `channel` and waits until each holds the
// other's call key; whether that happened. `a_keyframe` runs for each key-frame
// request relayed to A.
inline asio::awaitable<bool> join_pair(Community& c, Peer& a, Peer& b, std::int64_t channel, ManualClock& clock,
                                       std::function<void()> a_keyframe) {
  const auto ex = co_await asio::this_coro::executor;
  a.client = co_await TestClient::connect(c);
  EXPECT_TRUE(hubtest::is_ready(co_await a.client.login(a.id, hubtest::kOwnerCode, "A")));
  b.client = co_await TestClient::connect(c);
  EXPECT_TRUE(hubtest::is_ready(co_await b.client.login(b.id, hubtest::kMemberCode, "B")));
  a.call.link.connection = a.client.conn;
  b.call.link.connection = b.client.conn;
  asio::co_spawn(ex, a.pump(std::move(a_keyframe)), asio::detached);
  asio::co_spawn(ex, b.pump({}), asio::detached);
  std::uint64_t id = 10;
  for (Peer* p : {&a, &b}) {
    auto announced = e2ee::announce_session_key(*p->call.link.keys->lock());
    Request join = req::VoiceJoin{channel, std::move(announced.e2ee_pub), std::move(announced.e2ee_sig), false, false};
    co_await p->client.send(++id, std::move(join));
  }
  auto keyed = [&] { return a.voice && b.voice && a.holds_key_of(b) && b.holds_key_of(a); };
  const bool ok = co_await eventually(keyed);
  clock.advance(std::chrono::milliseconds(300));  // every pending key takes over
  co_return ok;
}

}  // namespace tovra::calltest
