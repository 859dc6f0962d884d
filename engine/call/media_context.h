#pragma once
// What the packet sinks and receive tasks of one call share: the sequence
// counters, the traffic counters, and the hand-over of opened payloads to
// whoever plays and decodes them.
#include <spdlog/logger.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/call/replay_window.h"
#include "engine/call/shared_call_keys.h"
#include "quic/connection.h"

namespace tovra::call {

// One counter per track kind (0 microphone, 1 camera, 2 screen, 3 screen
// sound), kept for the whole call: each track numbers its packets 0, 1, 2, ...
// across key changes, wrapping at 2^32. Thread: any (lock-free).
struct SequenceCounters {
  std::array<std::atomic<std::uint32_t>, 4> next{};
};

// The call's traffic counters, read by the call status. Thread: any.
struct CallTraffic {
  std::atomic<std::uint64_t> datagrams_sent{0};          // accepted by QUIC for sending
  std::atomic<std::uint64_t> undecryptable{0};           // received packets that did not open
  std::atomic<std::uint64_t> video_packets_sent{0};      // stream packets queued
  std::atomic<std::uint64_t> video_bytes_sent{0};        // their size, header included
  std::atomic<std::uint64_t> video_packets_received{0};  // stream packets that opened
  std::atomic<std::uint64_t> replayed{0};                // opened packets refused as seen before

  void reset() {
    for (auto* c : {&datagrams_sent, &undecryptable, &video_packets_sent, &video_bytes_sent, &video_packets_received,
                    &replayed})
      c->store(0);
  }
};

// Where opened media goes; the call life cycle implements it over the call
// slot (audio into the jitter buffers, video to the watched track's decoder)
// and drops what has no taker. Called on the receive tasks' threads; the
// call's key lock is not held during the calls.
class MediaDelivery {
 public:
  virtual ~MediaDelivery() = default;
  // One opened audio packet (kind 0 or 3) of `session`.
  virtual void audio(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, std::uint8_t flag,
                     std::span<const std::uint8_t> payload, MonoTime now) = 0;
  // One opened video frame (kind 1 or 2) of `session`; the payload is the
  // receiver's to keep.
  virtual void video(std::uint32_t session, std::uint8_t kind, std::uint32_t sequence, bool key_frame,
                     std::vector<std::uint8_t> payload) = 0;
};

// The shares of one call that its media tasks and sinks hold. Copies share
// the same objects.
struct CallLink {
  quic::Connection connection;
  std::shared_ptr<SharedCallKeys> keys;
  std::shared_ptr<SequenceCounters> counters = std::make_shared<SequenceCounters>();
  std::shared_ptr<CallTraffic> traffic = std::make_shared<CallTraffic>();
  std::shared_ptr<MediaDelivery> delivery;  // receive side only
  // The senders' replay windows; receive side only, one table per call.
  std::shared_ptr<ReplayTable> replay = std::make_shared<ReplayTable>();
  std::shared_ptr<spdlog::logger> log;      // "tovra_engine::call"; the default logger when null
};

// The call log of a link: its own logger, else spdlog's default one.
spdlog::logger& call_log(const CallLink& link);

}  // namespace tovra::call
