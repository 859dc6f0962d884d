#pragma once
// The video relay: one encoded frame per unidirectional QUIC stream. The
// streams a participant opens are taken by a frame-stream sink on its
// connection (quic::Connection::set_frame_stream_sink: no task, wait or
// timer per stream; the bytes land in a pooled buffer where they arrive;
// at most 24 at once per connection, charged to a 24 MiB / 5 MiB-per-second
// byte bucket, 5 s per packet), stamped with the sender's voice session and
// sent to every subscriber of that track on a new stream of the
// subscriber's connection (quic::Connection::send_frame_stream: no task, no
// wait, no copy; every stream refers to the one buffer read from the
// sender; reset when not delivered within 2 s). A subscriber that falls
// behind is skipped until a keyframe, and the publisher is asked for one.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "proto/result.h"
#include "quic/connection.h"
#include "server/hub/hub.h"
#include "server/hub/voice_state.h"

namespace tovra::conn {

// Streams of one connection read at once.
inline constexpr std::size_t kMediaStreamPermits = 24;
// The media byte bucket of a connection.
inline constexpr double kMediaBucketBytes = 25'165'824;  // 24 MiB
inline constexpr double kMediaBucketRate = 5'242'880;    // 5 MiB per second
// Time to read one whole packet.
inline constexpr std::chrono::seconds kMediaPacketTime{5};

// The connection's media byte bucket, shared by its stream tasks.
struct MediaBudget {
  explicit MediaBudget(hub::MonoTime now) : bucket(kMediaBucketBytes, kMediaBucketRate, now) {}
  std::mutex mu;  // guards bucket; held for the refill and the charge only
  hub::TokenBucket bucket;
  std::atomic<std::size_t> streams{0};  // streams being read
};

// Checks a packet's 22-byte header (magic 0xB1, payload length at most
// 8,388,608) and charges the payload length to the bucket (not given back
// when the payload then fails to come): the payload's length. Errors: "not
// a media packet", "media packet too large", "media budget exhausted".
Result<std::uint32_t> check_media_header(std::span<const std::uint8_t> header, MediaBudget& budget, hub::MonoTime now);

// Takes the connection's unidirectional streams, one packet each, and
// relays them (until the connection ends or the task is cancelled). A
// stream from a connection in no room, or beyond the 24 being read, is
// stopped with code 0 at once; so is one whose header fails the check or
// that is not whole within 5 s.
asio::awaitable<void> accept_media_streams(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                           std::shared_ptr<std::atomic<std::uint32_t>> voice_slot);

}  // namespace tovra::conn

namespace tovra::hub {

// Hands a stamped packet of sender `sender`'s track `track` to the track's
// subscribers (see the file comment); asks for a keyframe within 1.5 s when
// a subscriber is skipped. Takes the live lock; never waits.
void relay_track_packet(Hub& hub, std::uint32_t sender, std::uint8_t track, bool keyframe, MediaPacket packet);

}  // namespace tovra::hub
