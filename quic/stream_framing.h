#pragma once
// Length-prefixed frames on QUIC streams: a 4-byte big-endian body length,
// then the body. Only the bytes are handled here; decoding the JSON body is
// the protocol's business.
#include <asio.hpp>

#include <array>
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

// Reads the frames of one stream, one after another, as read_frame does
// (the same results and errors), but each read takes whatever the stream
// holds up to its buffer: a small frame that arrived whole costs one read
// instead of one for the length and another for the body, and frames that
// arrived together cost no read after the first. A read made from outside
// the connection's thread is a round trip to it, so this halves the hand-offs
// of a request. Bytes read past a frame wait here for the next call; a frame
// larger than the buffer gets its own allocation and one more read. One
// reader per stream, used by one caller at a time.
class FrameReader {
 public:
  asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> next(Stream& stream);

  // Bytes read past the last frame returned. Thread: the caller's.
  std::size_t buffered() const { return end_ - begin_; }

 private:
  static constexpr std::size_t kBuffer = 1024;
  std::array<std::uint8_t, kBuffer> buf_;
  std::size_t begin_ = 0;  // the first unread byte of buf_
  std::size_t end_ = 0;    // one past the last
};

// Writes the whole buffer (an empty one is done at once). Does not finish the
// stream. Errors: the stream's write error.
asio::awaitable<Status> write_all(Stream& stream, std::span<const std::uint8_t> data);

// A complete frame (length prefix and body) for `body`.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body);

}  // namespace tovra::quic
