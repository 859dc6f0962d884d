#pragma once
// The video relay: one encoded frame per unidirectional QUIC stream. Each
// stream a participant opens is read (at most 24 at once per connection,
// charged to a 24 MiB / 5 MiB-per-second byte bucket, 5 s per packet),
// stamped with the sender's voice session and sent to every subscriber of
// that track on a new stream of the subscriber's connection
// (quic::Connection::send_frame_stream: no task, no wait, no copy; every
// stream refers to the one buffer read from the sender; reset when not
// delivered within 2 s). A subscriber that falls behind is skipped until a
// keyframe, and the publisher is asked for one.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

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

// One read video packet: header and payload, the track byte and the flags.
struct ReadPacket {
  std::vector<std::uint8_t> bytes;
  std::uint8_t track = 0;
  std::uint8_t flags = 0;
};

// Reads one packet: the 22-byte header (magic 0xB1, payload length at most
// 8,388,608), charges the payload length to the bucket (not given back when
// the payload then fails to come), then the payload. Errors: the stream's
// failure, "not a media packet", "media packet too large", "media budget
// exhausted".
asio::awaitable<Result<ReadPacket>> read_media_packet(quic::Stream& stream, MediaBudget& budget, hub::Hub& hub);

// The task of one incoming stream; holds one of the connection's permits
// (released when it ends).
asio::awaitable<void> relay_media_stream(std::shared_ptr<hub::Hub> hub, quic::Stream stream,
                                         std::shared_ptr<MediaBudget> budget,
                                         std::shared_ptr<std::atomic<std::uint32_t>> voice_slot);

// Accepts the connection's unidirectional streams until accepting fails or
// the task is cancelled. A stream from a connection in no room, or beyond
// the 24 being read, is stopped with code 0 at once.
asio::awaitable<void> accept_media_streams(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                           std::shared_ptr<std::atomic<std::uint32_t>> voice_slot);

}  // namespace tovra::conn

namespace tovra::hub {

// Hands a stamped packet of sender `sender`'s track `track` to the track's
// subscribers (see the file comment); asks for a keyframe within 1.5 s when
// a subscriber is skipped. Takes the live lock; never waits.
void relay_track_packet(Hub& hub, std::uint32_t sender, std::uint8_t track, bool keyframe, MediaPacket packet);

}  // namespace tovra::hub
