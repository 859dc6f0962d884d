/*
 * Turns bytes of a QUIC stream into decoded frames. One helper gathers a raw body, a second hands
 * it to whichever decoder the public reader chose, and an error, an empty optional or a value
 * passes up through each layer. The control-stream task repeats the server-frame read and moves
 * each result into a queue shared with the session.
 */
#include "engine/frames.h"

#include <array>
#include <vector>

#include "proto/framing.h"

namespace tovra::net {
namespace {

// One frame body: none when the stream ends before the whole length prefix.
asio::awaitable<Result<std::optional<std::vector<std::uint8_t>>>> read_body(quic::Stream& stream) {
  using R = Result<std::optional<std::vector<std::uint8_t>>>;
  std::array<std::uint8_t, 4> header{};
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked for: after a 1-byte read `got` is 1 and the next
  // read may fill only the remaining 3.
  while (got < header.size()) {
    auto n = co_await stream.read_some(std::span(header).subspan(got));
    if (!n) co_return R(n.error());
    if (*n == 0) co_return R(std::optional<std::vector<std::uint8_t>>{});
    got += *n;
  }
  auto len = framing::body_length(header);
  if (!len) co_return R(make_error(len.error().text()));
  // Sized only after the length was accepted, so a refused length allocates nothing.
  std::vector<std::uint8_t> body(*len);
  if (auto st = co_await stream.read_exact(body); !st) co_return R(st.error());
  co_return R(std::optional<std::vector<std::uint8_t>>(std::move(body)));
}

// `decode` reports failures in its own result type, so only the text is carried over into this
// one.
template <class T, class Decode>
asio::awaitable<Result<std::optional<T>>> read_decoded(quic::Stream& stream, Decode decode) {
  using R = Result<std::optional<T>>;
  auto body = co_await read_body(stream);
  if (!body) co_return R(body.error());
  if (!*body) co_return R(std::optional<T>{});
  auto value = decode(std::span<const std::uint8_t>(**body));
  if (!value) co_return R(make_error(value.error().text()));
  co_return R(std::optional<T>(std::move(value).value()));
}

}  // namespace

asio::awaitable<Result<std::optional<ServerFrame>>> read_server_frame(quic::Stream& stream) {
  co_return co_await read_decoded<ServerFrame>(
      stream, [](std::span<const std::uint8_t> b) { return framing::decode_server_frame(b); });
}

asio::awaitable<Result<std::optional<FileReply>>> read_file_reply(quic::Stream& stream) {
  co_return co_await read_decoded<FileReply>(
      stream, [](std::span<const std::uint8_t> b) { return framing::decode_file_reply(b); });
}

}  // namespace tovra::net

namespace tovra::server {

// The coroutine owns the stream and shares the queue, so both last as long as the loop.
asio::awaitable<void> read_control_frames(quic::Stream stream, std::shared_ptr<FrameQueue> out) {
  for (;;) {
    if (out->receiver_closed()) break;
    auto frame = co_await net::read_server_frame(stream);
    if (!frame || !*frame) break;
    if (out->push(std::move(**frame))) break;  // handed back: the session has gone
  }
  out->close_sending();
}

}  // namespace tovra::server
