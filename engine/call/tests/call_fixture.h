#pragma once
// Shared pieces of the call tests: a hand-driven clock, members whose key
// states know each other, and a MediaDelivery that records what arrives.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <mutex>
#include <vector>

#include "engine/call/e2ee.h"
#include "engine/call/media_context.h"
#include "proto/base64.h"

namespace tovra::calltest {

using namespace std::chrono_literals;

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Polls `done` until it holds or `limit` passes; whether it held. (Takes a
// named predicate: g++ 12 destroys temporaries inside co_await twice.)
template <class F>
asio::awaitable<bool> eventually(F& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) co_return false;
    co_await sleep_for(std::chrono::milliseconds(10));
  }
  co_return true;
}

// A monotonic clock moved by the test. Thread: any.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000'000);
  call::MonoTime now() const { return call::MonoTime(std::chrono::nanoseconds(ns->load())); }
  void advance(std::chrono::nanoseconds d) { ns->fetch_add(d.count()); }
  call::MonoClock clock() const {
    return [n = ns] { return call::MonoTime(std::chrono::nanoseconds(n->load())); };
  }
};

inline constexpr std::int64_t kChannel = 42;

// The participant record a server would send for `keys` under `session`.
inline VoiceParticipant participant_of(const crypto::CallKeys& keys, std::uint32_t session) {
  VoiceParticipant p;
  p.session = session;
  p.user_id = keys.own_user_id;
  p.channel_id = keys.channel_id;
  auto announced = e2ee::announce_session_key(keys);
  p.e2ee_pub = std::move(announced.e2ee_pub);
  p.e2ee_sig = std::move(announced.e2ee_sig);
  return p;
}

struct Recorded {
  std::uint32_t session;
  std::uint8_t kind;
  std::uint32_t sequence;
  std::uint8_t flag;
  std::vector<std::uint8_t> payload;
};

class RecordingDelivery : public call::MediaDelivery {
 public:
  void audio(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, std::uint8_t flag,
             std::span<const std::uint8_t> payload, call::MonoTime) override {
    std::lock_guard l(mutex);
    audio_packets.push_back({session, kind, sequence, flag, {payload.begin(), payload.end()}});
  }
  void video(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, bool key,
             std::vector<std::uint8_t> payload) override {
    std::lock_guard l(mutex);
    video_packets.push_back({session, kind, sequence, static_cast<std::uint8_t>(key), std::move(payload)});
  }
  std::size_t audio_count() {
    std::lock_guard l(mutex);
    return audio_packets.size();
  }
  std::size_t video_count() {
    std::lock_guard l(mutex);
    return video_packets.size();
  }
  std::mutex mutex;
  std::vector<Recorded> audio_packets, video_packets;
};

// A member of a test call: its own key state behind the call lock, its
// session number and the shares its sinks and tasks hold.
struct Member {
  Member(std::uint32_t session, const ManualClock& clock) : Member(make_keys(session), clock) {}
  // A member of `channel` under an identity of the test's (its session
  // number comes later, from voice_ready).
  Member(const crypto::IdentityKey& id, std::int64_t channel, const ManualClock& clock)
      : Member(crypto::CallKeys(id, channel), clock) {}
  Member(crypto::CallKeys keys, const ManualClock& clock) {
    link.keys = std::make_shared<call::SharedCallKeys>(std::move(keys), clock.clock());
    link.delivery = delivery;
  }
  static crypto::CallKeys make_keys(std::uint32_t session) {
    crypto::CallKeys k(crypto::new_identity(), kChannel);
    k.own_session = session;
    return k;
  }
  std::uint32_t session() { return link.keys->lock()->own_session; }
  VoiceParticipant record() { return participant_of(*link.keys->lock(), session()); }
  // This member's record carrying a signature made over `other`'s key.
  VoiceParticipant forged_record(Member& other) {
    auto r = record();
    r.e2ee_sig = other.record().e2ee_sig;
    return r;
  }

  std::shared_ptr<RecordingDelivery> delivery = std::make_shared<RecordingDelivery>();
  call::CallLink link;
};

// `to` learns `from`'s session key (as from a voice_upserted).
inline bool introduce(Member& to, Member& from) {
  auto rec = from.record();
  return e2ee::accept_peer_key(*to.link.keys->lock(), rec);
}

// `from` rotates and every listed member takes its wrapped key; returns the
// new epoch.
inline std::uint16_t rotate_and_deliver(Member& from, std::initializer_list<Member*> to, call::MonoTime now) {
  const std::uint32_t sender = from.session();
  auto r = e2ee::rotate(*from.link.keys->lock(), now);
  for (Member* m : to) {
    const std::uint32_t s = m->session();
    for (const auto& w : r.keys)
      if (w.to == s) {
        EXPECT_TRUE(e2ee::accept_wrapped_key(*m->link.keys->lock(), sender, r.epoch, w.nonce, w.ct, now));
      }
  }
  return r.epoch;
}

// A (sending, `sender_session`) and B (receiving, session 2) that hold
// each other's session keys; B holds A's call key of epoch 1, which A's
// next packet switches to.
struct KeyedPair {
  explicit KeyedPair(std::uint32_t sender_session) : a(sender_session, clock) {
    EXPECT_TRUE(introduce(a, b));
    EXPECT_TRUE(introduce(b, a));
    rotate_and_deliver(a, {&b}, clock.now());
    clock.advance(e2ee::kSwitchDelay);
  }
  ManualClock clock;
  Member a;
  Member b{2, clock};
};

}  // namespace tovra::calltest
