#pragma once
// The UDP socket under a QUIC endpoint, and `udp::bind_socket`, which opens
// it and builds the endpoint on it.
#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "proto/result.h"
#include "quic/config.h"

namespace tovra::quic {
class Endpoint;
}

namespace tovra::udp {

// One received datagram's metadata.
struct RecvMeta {
  std::size_t length = 0;
  asio::ip::udp::endpoint from;
  std::optional<asio::ip::address> local;  // destination address, when the socket reports it
  std::uint8_t ecn = 0;                    // ECN codepoint, 0 when not reported
};

// A non-blocking UDP socket driven by the endpoint's strand. All calls on the
// endpoint's strand.
class Socket {
 public:
  explicit Socket(asio::ip::udp::socket socket) : socket_(std::move(socket)) {}
  virtual ~Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  asio::ip::udp::socket& handle() { return socket_; }
  // Receives one datagram into `buf` without waiting; error
  // asio::error::would_block when none is queued.
  virtual std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) = 0;
  // Sends one datagram without waiting. `source` picks the local address on
  // a socket bound to the wildcard address (ignored where unsupported).
  virtual std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                               const std::optional<asio::ip::address>& source, std::uint8_t ecn) = 0;
  // True when received datagrams carry their destination address.
  virtual bool reports_local_address() const = 0;

 protected:
  asio::ip::udp::socket socket_;
};

// The socket with the options QUIC wants: ECN marks read and written,
// destination addresses reported, don't-fragment set.
class QuicUdp final : public Socket {
 public:
  using Socket::Socket;
  std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) override;
  std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                       const std::optional<asio::ip::address>& source, std::uint8_t ecn) override;
  bool reports_local_address() const override { return true; }
};

// The fallback when the network stack refuses those options: one datagram
// per call, no ECN, no destination address, fragmentation allowed.
class PlainUdp final : public Socket {
 public:
  using Socket::Socket;
  std::error_code try_receive(std::span<std::uint8_t> buf, RecvMeta& meta) override;
  std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                       const std::optional<asio::ip::address>& source, std::uint8_t ecn) override;
  bool reports_local_address() const override { return false; }
};

struct BoundEndpoint {
  std::unique_ptr<quic::Endpoint> endpoint;
  // Absent when the QUIC socket options were accepted; otherwise why they
  // were not, and the endpoint runs over PlainUdp.
  std::optional<std::string> fallback_reason;
  int descriptor = -1;
};

// Opens a UDP socket on `local` and builds a QUIC endpoint on it: a server
// endpoint when `server` is given, else a client-only one. Asynchronous work
// runs on `executor` (any number of threads may run its context).
// Errors: the bind error (an address in use fails at once, without fallback),
// or the fallback socket's own errors. Thread: any.
Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                  std::optional<quic::ServerConfig> server = std::nullopt);

// The same with the address as text ("0.0.0.0:0", "[::]:7766"). An address
// that does not parse fails with "could not resolve to any addresses".
Result<BoundEndpoint> bind_socket(asio::any_io_executor executor, std::string_view local,
                                  std::optional<quic::ServerConfig> server = std::nullopt);

// Parses "ip:port" or "[ipv6]:port".
std::optional<asio::ip::udp::endpoint> parse_socket_address(std::string_view text);

namespace detail {
// Applies the QUIC socket options; returns the first refusal.
using SocketSetup = std::function<std::error_code(asio::ip::udp::socket&)>;
std::error_code apply_quic_options(asio::ip::udp::socket& socket);
// bind_socket with the option setup replaced (tests of the fallback).
Result<BoundEndpoint> bind_socket_with(asio::any_io_executor executor, const asio::ip::udp::endpoint& local,
                                       std::optional<quic::ServerConfig> server, const SocketSetup& setup);
}  // namespace detail

}  // namespace tovra::udp
