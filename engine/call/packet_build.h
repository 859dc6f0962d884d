#pragma once
// Building the two media packet forms (proto/media_packets.h) from own
// payloads: the switch-over to a due call key, the track's sequence number,
// the clear header and the seal, all under the call's key lock.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/call/media_context.h"
#include "engine/call/shared_call_keys.h"

namespace tovra::call {

using Packet = std::vector<std::uint8_t>;

// A finished MediaDatagram of `kind` (0 microphone, 3 screen sound) carrying
// the sealed payload, or none while the call has no active call key (no
// sequence number is then used) or after it ended. `kind` must be below 4.
// Thread: any (takes the key lock).
std::optional<Packet> build_datagram(SharedCallKeys& keys, SequenceCounters& counters, std::uint8_t kind,
                                     std::uint8_t flag, std::span<const std::uint8_t> payload);

// Milliseconds from `start` to `now` truncated to 32 bits (whole seconds
// times 1000 plus the milliseconds of the fraction); 0 when `now` is earlier.
std::uint32_t capture_time_ms(MonoTime start, MonoTime now);

// A finished MediaStreamPacket of `kind` (1 camera, 2 screen) carrying the
// sealed frame, its capture time counted from `call_start`; none while no
// call key is active, after the call ended, or for a frame whose sealed size
// would pass the receivers' 8,388,608-byte limit. Thread: any.
std::optional<Packet> build_stream_packet(SharedCallKeys& keys, SequenceCounters& counters, std::uint8_t kind,
                                          bool key_frame, std::span<const std::uint8_t> frame, MonoTime call_start);

}  // namespace tovra::call
