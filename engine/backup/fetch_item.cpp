#include "engine/backup/fetch_item.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/stream_framing.h"
#include "quic/within.h"

namespace tovra::backup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads until the end of the stream or `cap` bytes, whichever comes first.
asio::awaitable<Result<Bytes>> read_up_to(quic::Stream& stream, std::uint64_t cap) {
  Bytes out;
  Bytes chunk(64 * 1024);
  while (out.size() < cap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap - out.size()));
    auto n = co_await stream.read_some(std::span(chunk.data(), want));
    if (!n) co_return n.error();
    if (*n == 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return out;
}

}  // namespace

asio::awaitable<Result<Bytes>> fetch_item(quic::Connection connection, std::string item, FetchLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  auto opened = co_await connection.open_bidi();
  if (!opened) co_return opened.error();
  quic::Stream stream = std::move(*opened);

  Bytes request(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
  const Bytes frame = framing::encode_file_request(file::Backup{std::move(item)});
  request.insert(request.end(), frame.begin(), frame.end());
  if (auto st = co_await quic::write_all(stream, request); !st) co_return st.error();
  if (auto st = co_await stream.finish(); !st) co_return st.error();

  asio::steady_timer timer(co_await asio::this_coro::executor, limits.reply);
  auto first = co_await quic::on_strand(quic::read_frame(stream) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return make_error(std::string(NO_ANSWER_TEXT));
  auto& body = std::get<0>(first);
  if (!body) co_return body.error();
  if (!*body) co_return make_error(std::string(NO_ANSWER_TEXT));
  auto reply = framing::decode_file_reply(std::span<const std::uint8_t>(**body));
  if (!reply) co_return make_error(reply.error().text());
  if (!reply->ok) co_return make_error(reply->error);
  const std::uint64_t size = reply->size;
  if (size > limits.max_size) co_return make_error(fmt::format("too big ({} bytes)", size));

  timer.expires_after(limits.download);
  auto rest = co_await quic::on_strand(read_up_to(stream, size + 1) ||
                                        timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (rest.index() == 1) co_return make_error(std::string(TOO_SLOW_TEXT));
  auto& bytes = std::get<0>(rest);
  if (!bytes) co_return bytes.error();
  if (bytes->size() != size) co_return make_error(std::string(CUT_SHORT_TEXT));
  co_return std::move(*bytes);
}

}  // namespace tovra::backup
