#include "host/probe.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <optional>
#include <thread>

#include "proto/invite_link.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/pin.h"
#include "quic/udp_socket.h"
#include "quic/within.h"

namespace tovra::host::probe {
namespace {

using namespace std::chrono_literals;

// How long an attempt waits for its endpoint's close to go out.
constexpr auto kIdleWait = 1s;
constexpr auto kIdlePoll = 10ms;

// Closes the endpoint and waits until it holds no connection (its closes
// have gone out) or kIdleWait has passed.
asio::awaitable<void> close_endpoint(quic::Endpoint& endpoint) {
  endpoint.close(0, "");
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto until = std::chrono::steady_clock::now() + kIdleWait;
  do {
    timer.expires_after(kIdlePoll);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  } while (endpoint.connection_count() > 0 && std::chrono::steady_clock::now() < until);
}

// The handshake of `conn`, at most `timeout`: nullopt when the time ran out.
asio::awaitable<std::optional<Status>> handshake_within(quic::Connection& conn, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto outcome = co_await quic::on_strand(conn.handshake() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(outcome));
}

}  // namespace

asio::awaitable<HostStatus> probe_once(std::string link_text, std::chrono::milliseconds timeout) {
  auto link = invite::parse(link_text);
  if (!link) co_return ChainError(std::string(invite::error_text(link.error())));
  const std::string host = link->host;
  const std::uint16_t port = link->port;

  auto executor = co_await asio::this_coro::executor;
  asio::ip::udp::resolver resolver(executor);
  auto [ec, answers] = co_await resolver.async_resolve(host, std::to_string(port), asio::ip::resolver_base::flags(),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return ChainError(ec.message()).wrap(fmt::format("couldn't find {}", host));
  std::optional<asio::ip::udp::endpoint> target;
  for (const auto& answer : answers) {
    if (answer.endpoint().address().is_v4()) {
      target = answer.endpoint();
      break;
    }
  }
  if (!target) co_return ChainError(fmt::format("no IPv4 address for {}", host));

  quic::ClientConfig config;
  config.verifier = quic::make_pinned_verifier(link->fingerprint, link->fp_len);

  auto bound = udp::bind_socket(executor, std::string_view("0.0.0.0:0"));
  if (!bound) co_return ChainError(bound.message()).wrap("opening a UDP socket");
  std::unique_ptr<quic::Endpoint> endpoint = std::move(bound->endpoint);

  auto started = co_await endpoint->connect(*target, std::move(config));
  if (!started) {
    co_await close_endpoint(*endpoint);
    co_return ChainError(started.message());
  }
  quic::Connection conn = std::move(started).value();
  auto handshake = co_await handshake_within(conn, timeout);

  HostStatus result = host_ok();
  if (!handshake) {
    conn.close(0, "");
    result = ChainError(fmt::format("no answer from {} on UDP port {}", host, port));
  } else if (!*handshake) {
    const std::string text = handshake->message();
    const auto info = conn.close_info();
    if (info && info->refused == quic::CloseInfo::Refusal::mismatch) {
      result = ChainError(fmt::format("a different server answered at {}:{}", host, port));
    } else {
      result = ChainError(text).wrap(fmt::format("couldn't connect to {}:{}", host, port));
    }
  } else {
    conn.close(0, "just checking");
  }
  co_await close_endpoint(*endpoint);
  co_return result;
}

HostStatus probe_link(std::string_view link, std::uint32_t attempts, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds pause) {
  asio::io_context io(1);
  auto attempt = [&]() {
    std::optional<HostStatus> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out = co_await probe_once(std::string(link), timeout); },
        asio::detached);
    io.restart();
    io.run();
    if (!out) return HostStatus(ChainError("the probe ended without an answer"));
    return std::move(*out);
  };
  HostStatus last = attempt();
  for (std::uint32_t made = 1; !last.ok() && made < attempts; ++made) {
    std::this_thread::sleep_for(pause);
    last = attempt();
  }
  return last;
}

}  // namespace tovra::host::probe
