/*
 * Resolves a server's host name, opens a QUIC connection to it with its certificate pinned, and
 * bounds the handshake with a timer. The session connect and the fingerprint probe take the same
 * path: lookup, then the pinned attempt, which borrows the shared UDP endpoint of the target's
 * address family. They differ in how many fingerprint bytes they pin and in whether they keep the
 * connection. The two endpoint slots are the state that attempts share, and a mutex guards them.
 */
#include "quic/connect.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "quic/pin.h"
#include "quic/udp_socket.h"
#include "quic/within.h"

namespace tovra::net {

asio::awaitable<ConnectAttempt> connect_pinned(ClientEndpoints& endpoints, const asio::ip::udp::endpoint& target,
                                               quic::PinnedVerifier verifier, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto ep = endpoints.endpoint_for(target);
  if (!ep) co_return ConnectAttempt{ep.error()};
  quic::ClientConfig config;
  config.verifier = std::move(verifier);
  auto conn = co_await (*ep)->connect(target, std::move(config));
  if (!conn) co_return ConnectAttempt{conn.error()};
  // The timer starts once connect has returned, so the limit covers the handshake wait and not the
  // name lookup before it.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The side that finishes first wins and the other is cancelled. A failed handshake is a Status
  // value, so it also counts as finishing and gives index 0; as_tuple likewise turns the timer's
  // cancellation into a value instead of an exception.
  auto outcome = co_await quic::on_strand(conn->handshake() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) {
    conn->close(0, "");
    co_return ConnectAttempt{make_error("timed out"), true};
  }
  auto& st = std::get<0>(outcome);
  if (!st) {
    // Empty when no close was recorded; the attempt then carries only the error text and counts as
    // not refused.
    const auto info = conn->close_info();
    co_return ConnectAttempt{st.error(), false, info ? info->refused : quic::CloseInfo::Refusal::none};
  }
  co_return ConnectAttempt{std::move(*conn)};
}

ClientEndpoints::~ClientEndpoints() {
  std::lock_guard lock(mutex_);
  // Closed explicitly, not just let go: an attempt in progress holds its
  // endpoint, and its handshake waiter holds the attempt's connection, which
  // the endpoint holds in turn. Only the close fails that waiter and lets the
  // attempt unwind; without it all of them outlive the runtime.
  for (auto* slot : {&v4_, &v6_})
    if (*slot) (*slot)->close(0, "");
  v4_.reset();
  v6_.reset();
}

Result<std::shared_ptr<quic::Endpoint>> ClientEndpoints::endpoint_for(const asio::ip::udp::endpoint& target) {
  // Held across the bind, so two first callers of one family cannot each open a socket.
  std::lock_guard lock(mutex_);
  bool v4 = target.address().is_v4();
  // A reference, so the assignment at the end fills the member itself. A failed bind leaves it
  // null and the next call tries again.
  auto& slot = v4 ? v4_ : v6_;
  if (slot) return slot;
  auto bound = udp::bind_socket(executor_, v4 ? "0.0.0.0:0" : "[::]:0");
  if (!bound) return make_error(fmt::format("opening UDP socket: {}", bound.message()));
  if (bound->fallback_reason)
    spdlog::warn("the network stack refused QUIC socket options ({}); using a plain UDP socket", *bound->fallback_reason);
  slot = std::shared_ptr<quic::Endpoint>(std::move(bound->endpoint));
  return slot;
}

asio::awaitable<Result<asio::ip::udp::endpoint>> resolve(std::string host, std::uint16_t port) {
  using R = Result<asio::ip::udp::endpoint>;
  asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return R(make_error(fmt::format("couldn't find the server \"{}\": {}", host, ec.message())));
  // Holds the first address that is not IPv4 as a fallback. Results of v6 A, v4 B give B; v6 A, v6
  // C give A.
  std::optional<asio::ip::udp::endpoint> any;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) co_return R(entry.endpoint());
    if (!any) any = entry.endpoint();
  }
  if (!any) co_return R(make_error(fmt::format("no address for {}", host)));
  co_return R(*any);
}

// The pin is read only after the lookup has suspended, so the caller must keep it alive until this
// completes.
asio::awaitable<Result<quic::Connection, ConnectError>> connect(ClientEndpoints& endpoints, std::string host,
                                                                std::uint16_t port, const quic::Fingerprint& pin,
                                                                std::chrono::milliseconds timeout) {
  using R = Result<quic::Connection, ConnectError>;
  auto target = co_await resolve(host, port);
  if (!target) co_return R(ConnectError{target.message()});
  auto a = co_await connect_pinned(endpoints, *target, quic::make_pinned_verifier(pin, 32, std::make_shared<quic::SeenSlot>()),
                            timeout);
  // Tested before conn, which holds an error after a time-out too and would otherwise be reported
  // as a failed connection.
  if (a.timed_out)
    co_return R(ConnectError{fmt::format("the server didn't answer (is it running, and is UDP port {} open?)", port)});
  if (!a.conn) {
    if (a.refused != quic::CloseInfo::Refusal::none) co_return R(ConnectError{std::string(IDENTITY_MISMATCH), true});
    co_return R(ConnectError{fmt::format("connection failed: {}", a.conn.message())});
  }
  co_return R(std::move(a.conn).value());
}

// The fingerprint span is borrowed and first read after the lookup, so its bytes must outlive that
// wait.
asio::awaitable<Result<quic::Fingerprint>> fetch_fingerprint(ClientEndpoints& endpoints, std::string host,
                                                             std::uint16_t port,
                                                             std::span<const std::uint8_t> fingerprint,
                                                             std::size_t count, std::chrono::milliseconds timeout) {
  using R = Result<quic::Fingerprint>;
  auto target = co_await resolve(host, port);
  if (!target) co_return R(target.error());
  // Shared with the verifier, which is moved into the connection's configuration; this reference
  // is how the fingerprint comes back, even after the close below.
  auto seen = std::make_shared<quic::SeenSlot>();
  auto a = co_await connect_pinned(endpoints, *target, quic::make_pinned_verifier(fingerprint, count, seen), timeout);
  if (a.timed_out)
    co_return R(make_error(fmt::format("The server didn't answer (is it running, and is UDP port {} open?)", port)));
  if (!a.conn) {
    if (a.refused != quic::CloseInfo::Refusal::none) co_return R(make_error(std::string(IDENTITY_MISMATCH)));
    co_return R(make_error(fmt::format("Couldn't connect: {}", a.conn.message())));
  }
  a.conn->close(0, "");
  if (auto fp = seen->get()) co_return R(*fp);
  co_return R(make_error("the server didn't show its certificate"));
}

}  // namespace tovra::net
