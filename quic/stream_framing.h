#pragma once
// Length-prefixed frames on QUIC streams: a 4-byte big-endian body length,
// then the body. Only the bytes are handled here; decoding the JSON body is
// the protocol's business.
#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "proto/framing.h"
#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::quic {

// Reads one frame body from `stream`.
// - empty optional: the stream ended cleanly before a frame began;
// - error "control frame too large ({n} bytes)" when the announced length is
//   above MAX_FRAME_BODY (proto/framing.h); nothing of the body is read;
// - a transport error ("stream ended early", reset, connection closed) when
//   the stream ends or fails inside the length or the body.
// One reader per stream at a time.
asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> read_frame(Stream& stream);

// Writes the whole buffer (an empty one is done at once). Does not finish the
// stream. Errors: the stream's write error.
asio::awaitable<Status> write_all(Stream& stream, std::span<const std::uint8_t> data);

// A complete frame (length prefix and body) for `body`.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body);

}  // namespace tovra::quic
