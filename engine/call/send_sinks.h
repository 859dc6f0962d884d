#pragma once
// The packet sinks the media producers hand their encoded packets to. Each
// runs on its producer's thread (the audio thread, the screen-sound thread,
// a video encoder thread), seals under the call's key lock and never waits.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "engine/call/media_context.h"
#include "engine/call/packet_queue.h"

namespace tovra::call {

// sink(kind, flag, Opus packet): builds a MediaDatagram and hands it to the
// connection's non-awaiting datagram send; `datagrams_sent` counts what QUIC
// accepted. Nothing is sent while the call has no active key. A refused send
// is dropped without a word. Thread: one producer at a time per sink copy.
using DatagramSink = std::function<void(std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet)>;

// The microphone's sink.
DatagramSink send_datagram(const CallLink& link);
// The screen sound's sink: the same behaviour under its own closure.
DatagramSink send_datagram_2(const CallLink& link);

// sink(frame data, key frame): builds one MediaStreamPacket and queues it for
// the track's sender task; counts it in `video_packets_sent` and
// `video_bytes_sent` and raises the track's in-flight counter. Frames built
// while no call key is active are dropped uncounted; a packet whose sender
// task is gone is discarded with the counters raised. Never blocks.
using StreamPacketSink = std::function<void(std::span<const std::uint8_t> frame, bool key_frame)>;

// The sink of one local video track of `kind` (1 or 2). `call_start` is the
// origin of the capture time; `in_flight` is shared with the encoder (its
// back-pressure) and the sender. The queue closes when the last copy of the
// sink is gone, which ends the sender task.
StreamPacketSink send_stream_packet(const CallLink& link, MonoTime call_start, std::uint8_t kind,
                                    std::shared_ptr<std::atomic<std::uint64_t>> in_flight,
                                    std::shared_ptr<PacketQueue> queue);

}  // namespace tovra::call
