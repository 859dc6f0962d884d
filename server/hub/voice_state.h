#pragma once
// The hub's voice records: a participant of a voice room with its
// connection, its outbound queue and the subscribers of its video tracks,
// and the per-subscription forwarding state and queue of the video relay.
//
// Participants live in LiveState::participants under the hub's live lock.
// A ForwardState is shared between the live state (the Subscription) and
// the subscriber's connection, which tells it what became of each frame;
// its small lock is taken after the live lock, never before it.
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

// Packets handed to a subscription and not yet settled, oldest first, by
// sequence number. Numbers are handed out in order, so packet `seq` sits
// at seq - first_ in one array that keeps its room: a steady flow of
// packets allocates nothing. Not thread-safe (ForwardState::mu).
class InFlightPackets {
 public:
  // `seq` above every number added before; numbers skipped count as settled.
  void add(std::uint64_t seq, MonoTime at);
  void settle(std::uint64_t seq);
  bool empty() const { return count_ == 0; }
  std::size_t size() const;  // pending packets
  // When the oldest pending packet was handed over. Requires !empty().
  MonoTime oldest() const { return slots_[head_].at; }

 private:
  struct Slot {
    MonoTime at{};
    bool pending = false;
  };
  Slot& slot(std::uint64_t seq) { return slots_[(head_ + (seq - first_)) & (slots_.size() - 1)]; }
  void grow();

  std::vector<Slot> slots_;  // a power of two long
  std::uint64_t first_ = 0;  // the number of the slot at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;  // slots from head_ on, the first always pending
};

// The forwarding state of one subscription, told by the subscriber's
// connection what became of each packet sent there.
struct ForwardState final : quic::FrameObserver {
  // limit = min(rtt, 400 ms) + 350 ms, fixed at subscription time.
  explicit ForwardState(std::chrono::nanoseconds rtt);

  const std::chrono::nanoseconds limit;
  std::mutex mu;             // guards in_flight; taken after the live lock
  InFlightPackets in_flight;  // sequence -> time handed to the subscriber's connection
  std::atomic<std::uint64_t> next_seq{1};
  std::atomic<bool> lagging{true};  // skip everything until a keyframe

  // Drops `seq` from in_flight. Thread: any.
  void settle(std::uint64_t seq) {
    std::lock_guard lock(mu);
    in_flight.settle(seq);
  }
  // A packet not taken in time marks the subscription lagging.
  void frame_done(std::uint64_t seq, quic::FrameOutcome outcome) override {
    if (outcome == quic::FrameOutcome::expired) lagging.store(true);
    settle(seq);
  }
};

// A subscriber of one video track.
struct Subscription {
  Subscription(quic::Connection conn_, std::shared_ptr<ForwardState> state_)
      : conn(std::move(conn_)), state(std::move(state_)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) noexcept = default;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  quic::Connection conn;  // the subscriber's connection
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
