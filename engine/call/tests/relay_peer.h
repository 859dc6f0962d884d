#pragma once
// A call member over the hub's loopback test client, keyed as the call life
// cycle keys it: the voice events applied to its call keys, a rotation after
// every peer change. Shared by the relay tests and the video relay benchmark.
#include <asio.hpp>

#include <functional>
#include <memory>

#include "engine/call/receive.h"
#include "engine/call/tests/call_fixture.h"
#include "server/hub/tests/harness.h"

namespace tovra::calltest {

using hubtest::TestClient;

struct Peer {
  Peer(std::int64_t channel, const ManualClock& clock) : call(id, channel, clock) {}
  crypto::IdentityKey id = crypto::new_identity();
  Member call;
  TestClient client;
  std::uint32_t voice = 0;
  std::unique_ptr<call::CallReceiveTasks> receiving;
  bool pumping = false;

  // Rotates the own call key and sends the wrapped keys, as the life cycle
  // does after a peer change.
  asio::awaitable<void> rotate() {
    e2ee::Rotation r = e2ee::rotate(*call.link.keys->lock(), call.link.keys->now());
    if (r.keys.empty()) co_return;
    // Requests are named locals: g++ 12 destroys temporaries inside co_await
    // twice.
    Request keys = req::E2eeKeys{r.epoch, std::move(r.keys)};
    co_await client.send(0, std::move(keys));
  }

  // The epoch of the own newest call key (pending or current).
  std::uint16_t newest_epoch() {
    auto keys = call.link.keys->lock();
    return keys->pending ? keys->pending->epoch : keys->epoch();
  }

  // Whether this member holds `other`'s newest call key.
  bool holds_key_of(Peer& other) {
    const std::uint16_t e = other.newest_epoch();
    auto keys = call.link.keys->lock();
    auto it = keys->peers.find(other.voice);
    if (it == keys->peers.end()) return false;
    const auto& ks = it->second.call_keys;
    return !ks.empty() && ks.back().epoch == e;
  }

  // Reads this member's events and applies the voice ones to its keys;
  // `on_keyframe_request` runs for each key-frame request relayed to it.
  asio::awaitable<void> pump(std::function<void()> on_keyframe_request = {}) {
    pumping = true;
    for (;;) {
      auto f = co_await client.next();
      if (!f.ok() || !*f) break;
      const Event& ev = (*f)->ev;
      if (!call.link.keys->lock()) continue;  // this member's call ended
      if (auto* ready = std::get_if<ev::VoiceReady>(&ev)) {
        voice = ready->session;
        {
          auto keys = call.link.keys->lock();
          keys->own_session = voice;
          for (const auto& p : ready->participants) e2ee::accept_peer_key(*keys, p);
        }
        co_await rotate();
      } else if (auto* up = std::get_if<ev::VoiceUpserted>(&ev)) {
        bool changed = voice != 0 && e2ee::accept_peer_key(*call.link.keys->lock(), up->participant);
        if (changed) co_await rotate();
      } else if (auto* gone = std::get_if<ev::VoiceRemoved>(&ev)) {
        bool changed =
            voice != 0 && gone->session != voice && e2ee::remove_peer(*call.link.keys->lock(), gone->session);
        if (changed) co_await rotate();
      } else if (auto* key = std::get_if<ev::E2eeKey>(&ev)) {
        auto keys = call.link.keys->lock();
        EXPECT_TRUE(e2ee::accept_wrapped_key(*keys, key->from, key->epoch, key->nonce, key->ct,
                                             call.link.keys->now()));
      } else if (std::holds_alternative<ev::KeyframeRequested>(ev)) {
        if (on_keyframe_request) on_keyframe_request();
      }
    }
    pumping = false;
  }
};

}  // namespace tovra::calltest
