#pragma once
// The sending side of one local video track: one unidirectional stream per
// packet, in queue order, without waiting for a stream's delivery before the
// next; and the finishing task of each stream.
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/call/media_context.h"
#include "engine/call/packet_queue.h"
#include "engine/call/send_sinks.h"

namespace tovra::call {

// How long a written stream may stay unacknowledged before it is reset.
inline constexpr std::chrono::milliseconds kFinishLimit{2000};

// Task body: takes packets from `queue` until it is closed and empty; opens
// a stream per packet (waiting for stream credit, as open_uni does), writes
// it whole, finishes it and spawns finish_stream for it. Ends when a stream
// cannot be opened (the connection ended) or the queue ends. A packet that
// cannot be written is dropped and the sender goes on. Every packet taken
// lowers `in_flight` exactly once (here or in its finish task).
asio::awaitable<void> stream_sender(quic::Connection connection, std::shared_ptr<PacketQueue> queue,
                                    std::shared_ptr<std::atomic<std::uint64_t>> in_flight);

// Task body: waits until the peer acknowledged the stream or stopped it, at
// most `limit`; past it the stream is reset with code 0. Then lowers
// `in_flight` by one.
asio::awaitable<void> finish_stream(quic::Stream stream, std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                                    std::chrono::milliseconds limit = kFinishLimit);

// One local video track's send path: its sink (for the encoder thread) and
// in-flight counter (the encoder's back-pressure); the sender task is
// spawned on `executor` and ends with the last copy of the sink or with the
// connection.
struct VideoSendPath {
  StreamPacketSink sink;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
};
VideoSendPath start_video_sending(asio::any_io_executor executor, const CallLink& link, MonoTime call_start,
                                  std::uint8_t kind);

}  // namespace tovra::call
