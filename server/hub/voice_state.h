#pragma once
// The hub's voice records: a participant of a voice room with its
// connection, its outbound queue and the subscribers of its video tracks,
// and the per-subscription forwarding state and queue of the video relay.
//
// Participants live in LiveState::participants under the hub's live lock.
// A ForwardState and a ForwardQueue are shared between the live state (the
// Subscription) and the subscription's forwarding task; each has its own
// small lock, always taken after the live lock, never before it.
#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "proto/records.h"
#include "quic/connection.h"
#include "server/hub/client.h"
#include "server/hub/signal.h"
#include "server/hub/token_bucket.h"

namespace tovra::hub {

// One relayed video packet (22-byte header and sealed payload), read once
// and shared by the queues of every subscriber.
using MediaPacket = std::shared_ptr<const std::vector<std::uint8_t>>;

// The forwarding state of one subscription.
struct ForwardState {
  // limit = min(rtt, 400 ms) + 350 ms, fixed at subscription time.
  explicit ForwardState(std::chrono::nanoseconds rtt);

  const std::chrono::nanoseconds limit;
  std::mutex mu;                                 // guards in_flight; taken after the live lock
  std::map<std::uint64_t, MonoTime> in_flight;  // sequence -> time handed to the subscription
  std::atomic<std::uint64_t> next_seq{1};
  std::atomic<bool> lagging{true};  // skip everything until a keyframe

  // Drops `seq` from in_flight. Thread: any.
  void settle(std::uint64_t seq) {
    std::lock_guard lock(mu);
    in_flight.erase(seq);
  }
};

// The bounded queue between the relay (which never waits) and one
// subscription's forwarding task. Thread: any.
class ForwardQueue {
 public:
  static constexpr std::size_t kCapacity = 32;
  struct Entry {
    std::uint64_t seq = 0;
    MediaPacket packet;
  };

  explicit ForwardQueue(asio::any_io_executor executor) : wake_(std::move(executor)) {}

  // Queues without waiting; false when the queue is full or closed.
  bool try_push(std::uint64_t seq, MediaPacket packet);
  // No more pushes; the task delivers what is queued and then ends.
  void close();
  // The next entry in order; none once closed and empty. One caller.
  asio::awaitable<std::optional<Entry>> next();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;  // guards ring_, head_, count_, closed_
  std::array<Entry, kCapacity> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
  Signal wake_;
};

// A subscriber of one video track. Dropping it closes its queue, which ends
// its forwarding task once the queued packets are out.
struct Subscription {
  Subscription(quic::Connection conn_, std::shared_ptr<ForwardQueue> queue_, std::shared_ptr<ForwardState> state_)
      : conn(std::move(conn_)), queue(std::move(queue_)), state(std::move(state_)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() {
    if (queue) queue->close();
  }

  quic::Connection conn;  // the subscriber's connection
  std::shared_ptr<ForwardQueue> queue;
  std::shared_ptr<ForwardState> state;
};

// Subscribers of one track, by subscriber voice session.
using TrackSubscribers = std::map<std::uint32_t, Subscription>;

// A participant of a voice room. The wire record (user, channel, session,
// mute and deafen, tracks in ascending kind, canonical key and signature)
// is the base, so a copy of it goes straight into events.
struct Participant : VoiceParticipant {
  Participant() = default;
  Participant(Participant&&) noexcept = default;
  Participant& operator=(Participant&&) noexcept = default;

  const VoiceParticipant& info() const { return *this; }

  quic::Connection conn;  // audio datagrams reach it here
  Client client;          // events for this participant alone
  std::map<std::uint8_t, TrackSubscribers> subscribers;  // by track id
  std::map<std::uint8_t, MonoTime> keyframe_sent_at;     // last keyframe_requested per track
  std::uint64_t hub_session = 0;                         // the connection that joined
};

}  // namespace tovra::hub
