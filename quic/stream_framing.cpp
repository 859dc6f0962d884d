/*
 * Turns a byte stream into frames and back: both readers assemble the length from four bytes,
 * refuse an oversized one before allocating for it, and return the body. read_frame keeps nothing
 * between calls, whereas FrameReader keeps surplus bytes between begin_ and end_ of its buffer. A
 * stream must therefore stay with the same FrameReader, because read_frame would miss bytes
 * already buffered there.
 */
#include "quic/stream_framing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tovra::quic {

asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> read_frame(Stream& stream) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  std::uint8_t header[4];
  auto first = co_await stream.read_some(std::span<std::uint8_t>(header, 4));
  if (!first) co_return R(first.error());
  if (*first == 0) co_return R(std::optional<std::vector<std::uint8_t>>{});  // clean end before a frame
  if (*first < 4) {
    // An end of stream inside the prefix is a truncated frame, not a clean end.
    auto rest = co_await stream.read_exact(std::span<std::uint8_t>(header + *first, 4 - *first));
    if (!rest) co_return R(rest.error());
  }
  std::uint32_t len = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                      (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
  if (len > MAX_FRAME_BODY) co_return R(make_error(fmt::format("control frame too large ({} bytes)", len)));
  std::vector<std::uint8_t> body(len);
  auto got = co_await stream.read_exact(body);
  if (!got) co_return R(got.error());
  co_return R(std::optional<std::vector<std::uint8_t>>(std::move(body)));
}

asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> FrameReader::next(Stream& stream) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  for (;;) {
    const std::size_t have = end_ - begin_;
    if (have >= 4) {
      const std::uint8_t* h = buf_.data() + begin_;
      const std::uint32_t len = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                                (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
      if (len > MAX_FRAME_BODY) co_return R(make_error(fmt::format("control frame too large ({} bytes)", len)));
      if (have - 4 >= len) {
        std::vector<std::uint8_t> body(h + 4, h + 4 + len);
        begin_ += 4 + len;
        if (begin_ == end_) begin_ = end_ = 0;
        co_return R(std::optional<std::vector<std::uint8_t>>(std::move(body)));
      }
      // A body of 1020 bytes still fits the 1024-byte buffer with its prefix; one of 1021 takes
      // this branch. Fewer than len body bytes are here, so the copy stays inside body.
      if (4 + static_cast<std::size_t>(len) > kBuffer) {
        // Too large for the buffer: what is here starts the body, the
        // stream gives the rest.
        std::vector<std::uint8_t> body(len);
        std::copy(h + 4, h + have, body.begin());
        const std::size_t from = have - 4;
        begin_ = end_ = 0;
        auto got = co_await stream.read_exact(std::span<std::uint8_t>(body.data() + from, body.size() - from));
        if (!got) co_return R(got.error());
        co_return R(std::optional<std::vector<std::uint8_t>>(std::move(body)));
      }
    }
    // Moves an unfinished frame to the front, where the whole of it fits. The read below therefore
    // always has room; an empty span could yield a 0 that passes for the stream's end.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, have);
      begin_ = 0;
      end_ = have;
    }
    auto n = co_await stream.read_some(std::span<std::uint8_t>(buf_.data() + end_, kBuffer - end_));
    if (!n) co_return R(n.error());
    if (*n == 0) {
      // After the move above, end_ counts only bytes not yet returned, so 0 means the stream ended
      // on a frame boundary.
      if (end_ == 0) co_return R(std::optional<std::vector<std::uint8_t>>{});  // clean end before a frame
      co_return R(make_error("stream ended early"));
    }
    end_ += *n;
  }
}

asio::awaitable<Status> write_all(Stream& stream, std::span<const std::uint8_t> data) {
  if (data.empty()) co_return Status{};
  co_return co_await stream.write(data);
}

// A 258-byte body gets the prefix 0, 0, 1, 2. An empty body gives four zero bytes, which
// FrameReader returns as an empty vector, not as the empty optional that marks the end.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out(4 + body.size());
  auto n = static_cast<std::uint32_t>(body.size());
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

}  // namespace tovra::quic
