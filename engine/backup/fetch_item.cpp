/*
 * Fetches one named backup item over a stream of its own on a live connection. The request goes
 * out and the sending side is closed; a reply frame then brings a refusal or the size, and the
 * bytes follow on the same stream into the caller's sink. The reply and the download have separate
 * time limits.
 */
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

constexpr std::size_t kPiece = 64 * 1024;

// Hands the stream's bytes to `sink` until its end; more than `size` bytes
// is CUT_SHORT_TEXT without the excess reaching the sink.
asio::awaitable<Result<std::uint64_t>> stream_into(quic::Stream& stream, std::uint64_t size, const ChunkSink& sink) {
  Bytes piece(kPiece);
  std::uint64_t got = 0;
  for (;;) {
    auto n = co_await stream.read_some(std::span(piece.data(), piece.size()));
    if (!n) co_return n.error();
    if (*n == 0) break;
    // Compared by subtraction, which can't wrap because got never exceeds size. With size 100 and
    // got 90, a piece of 20 is refused since only 10 remain.
    if (*n > size - got) co_return make_error(std::string(CUT_SHORT_TEXT));
    got += *n;
    if (auto st = sink(std::span<const std::uint8_t>(piece.data(), *n)); !st) co_return st.error();
  }
  // The stream ended early, so the pieces already handed over are not a whole item.
  if (got != size) co_return make_error(std::string(CUT_SHORT_TEXT));
  co_return got;
}

}  // namespace

// The sink may have taken bytes before a failure, so a caller must not treat them as complete
// until a size comes back.
asio::awaitable<Result<std::uint64_t, FetchError>> fetch_item_into(quic::Connection connection, std::string item,
                                                                   ChunkSink sink, FetchLimits limits) {
  auto other = [](Error e) { return FetchError{FetchFailure::Other, std::move(e)}; };
  using namespace asio::experimental::awaitable_operators;
  auto opened = co_await connection.open_bidi();
  if (!opened) co_return other(opened.error());
  quic::Stream stream = std::move(*opened);

  Bytes request(protocol::FILE_PREAMBLE.begin(), protocol::FILE_PREAMBLE.end());
  const Bytes frame = framing::encode_file_request(file::Backup{std::move(item)});
  request.insert(request.end(), frame.begin(), frame.end());
  if (auto st = co_await quic::write_all(stream, request); !st) co_return other(st.error());
  if (auto st = co_await stream.finish(); !st) co_return other(st.error());

  asio::steady_timer timer(co_await asio::this_coro::executor, limits.reply);
  auto first = co_await quic::on_strand(quic::read_frame(stream) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  // Index 1 means the timer finished first.
  if (first.index() == 1) co_return other(make_error(std::string(NO_ANSWER_TEXT)));
  auto& body = std::get<0>(first);
  if (!body) co_return other(body.error());
  if (!*body) co_return other(make_error(std::string(NO_ANSWER_TEXT)));
  auto reply = framing::decode_file_reply(std::span<const std::uint8_t>(**body));
  if (!reply) co_return other(make_error(reply.error().text()));
  if (!reply->ok) {
    // The reply carries its reason only as text, so a missing item is told by how that text ends.
    // make_backup skips a stored file on Gone but stops on Refused.
    const bool gone = std::string_view(reply->error).ends_with(FILE_GONE_TEXT);
    co_return FetchError{gone ? FetchFailure::Gone : FetchFailure::Refused, make_error(reply->error)};
  }
  const std::uint64_t size = reply->size;
  // Checked before the first read of the content, so the sink gets nothing of an item over the
  // limit.
  if (size > limits.max_size) co_return other(make_error(fmt::format("too big ({} bytes)", size)));

  // The timer is set anew, so time spent waiting for the reply doesn't count. This limit covers
  // the whole download, not each piece.
  timer.expires_after(limits.download);
  auto rest = co_await quic::on_strand(stream_into(stream, size, sink) ||
                                        timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (rest.index() == 1) co_return other(make_error(std::string(TOO_SLOW_TEXT)));
  auto& streamed = std::get<0>(rest);
  if (!streamed) co_return other(streamed.error());
  co_return *streamed;
}

// Gathers the whole item in memory, so max_size also bounds what this can hold.
asio::awaitable<Result<Bytes>> fetch_item(quic::Connection connection, std::string item, FetchLimits limits) {
  Bytes out;
  auto got = co_await fetch_item_into(
      std::move(connection), std::move(item),
      [&out](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return Status{};
      },
      limits);
  if (!got) co_return got.error().error;
  co_return out;
}

}  // namespace tovra::backup
