/*
 * Delivers one bug report over a short-lived pinned connection and turns each way it can fail into
 * a text for the user. The delivery resolves and connects, then hands the connection to the
 * exchange, which waits for the hello before it sends the report and then waits for the answer.
 * Both waits go through one helper that races a frame read against a timer.
 */
#include "engine/bugs/deliver.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/stream_framing.h"
#include "quic/within.h"

namespace tovra::bugs {
namespace {

// One server frame within `limit`.
asio::awaitable<Result<ServerFrame>> next_frame(quic::Stream& stream, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever finishes first cancels the other. The timer reports its result as a tuple, so its
  // cancellation is not thrown as an exception. Index 0 is the read, index 1 the timer.
  auto got = co_await quic::on_strand(quic::read_frame(stream) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (got.index() == 1) co_return make_error(std::string(NO_ANSWER_TEXT));
  auto& body = std::get<0>(got);
  if (!body) co_return body.error();
  // A successful read without a frame means that the stream ended, which is told apart from the
  // read error above.
  if (!*body) co_return make_error(std::string(CLOSED_TEXT));
  auto frame = framing::decode_server_frame(std::span<const std::uint8_t>(**body));
  if (!frame) co_return make_error(frame.error().text());
  co_return std::move(frame).value();
}

asio::awaitable<Status> exchange(quic::Connection& conn, BugReport report, const DeliverTimeouts& timeouts) {
  auto opened = co_await conn.open_bidi();
  if (!opened) co_return opened.error();
  quic::Stream stream = std::move(*opened);
  const std::vector<std::uint8_t> preamble(protocol::CONTROL_PREAMBLE.begin(), protocol::CONTROL_PREAMBLE.end());
  if (auto st = co_await quic::write_all(stream, preamble); !st) co_return st;

  auto greeting = co_await next_frame(stream, timeouts.greeting);
  if (!greeting) co_return greeting.error();
  const auto* hello = std::get_if<ev::Hello>(&greeting->ev);
  if (!hello) co_return make_error(std::string(UNEXPECTED_GREETING_TEXT));
  // Checked before the request is written, so a server with a different protocol version never
  // receives the report.
  if (hello->proto != protocol::PROTOCOL_VERSION) co_return make_error(std::string(OUTDATED_TEXT));

  const auto request = framing::encode_client_frame(ClientFrame{1, req::ReportBug{std::move(report)}});
  if (auto st = co_await quic::write_all(stream, request); !st) co_return st;

  auto answer = co_await next_frame(stream, timeouts.answer);
  if (!answer) co_return answer.error();
  if (std::holds_alternative<ev::Ok>(answer->ev)) co_return Status{};
  // The server's own words are passed on and later follow the notice prefix.
  if (const auto* e = std::get_if<ev::Error>(&answer->ev)) co_return make_error(e->message);
  co_return make_error(std::string(UNEXPECTED_REPLY_TEXT));
}

}  // namespace

asio::awaitable<Status> deliver_report(net::ClientEndpoints& endpoints, std::optional<BugTarget> target,
                                       BugReport report, DeliverTimeouts timeouts) {
  if (!target) co_return make_error(std::string(NOWHERE_TEXT));
  auto address = co_await net::resolve(target->host, target->port);
  if (!address) co_return address.error();
  auto attempt = co_await net::connect_pinned(endpoints, *address,
                                              quic::make_pinned_verifier(target->fingerprint, 32), timeouts.connect);
  // Tested before the connection result, so that a late handshake gets its own text and not the
  // unreachable one.
  if (attempt.timed_out) co_return make_error(std::string(NO_ANSWER_TEXT));
  if (!attempt.conn) co_return make_error(std::string(UNREACHABLE_TEXT) + ": " + attempt.conn.message());
  quic::Connection conn = std::move(*attempt.conn);
  // The outcome is kept in a variable, so the connection is closed after a failed exchange as well
  // as a good one.
  Status outcome = co_await exchange(conn, std::move(report), timeouts);
  conn.close(0, "");
  co_return outcome;
}

std::string notice_text(const Status& outcome) {
  if (outcome) return std::string(SENT_NOTICE);
  return std::string(FAILED_NOTICE_PREFIX) + outcome.message();
}

}  // namespace tovra::bugs
