#pragma once
// A QUIC endpoint on one UDP socket: a server endpoint accepts connections
// with its ServerConfig; a client endpoint carries any number of outgoing
// connections. Made by udp::bind_socket.
#include <asio.hpp>

#include <memory>
#include <optional>

#include "proto/result.h"
#include "quic/admission.h"
#include "quic/config.h"
#include "quic/connection.h"
#include "quic/udp_socket.h"

namespace tovra::quic {

namespace detail {
class EndpointCore;
}

class Endpoint {
 public:
  // Builds the endpoint over `socket` and starts reading. Errors: a
  // certificate or key the TLS library refuses. Thread: any.
  static Result<std::unique_ptr<Endpoint>> create(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
                                                  std::optional<ServerConfig> server);
  // Closes every connection with code 0 and an empty reason, then the socket.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  asio::ip::udp::endpoint local_address() const;
  bool is_server() const;

  // Starts a connection to `remote`; wait for Connection::handshake() next.
  // Errors: the QUIC layer's refusal to start it.
  asio::awaitable<Result<Connection>> connect(asio::ip::udp::endpoint remote, ClientConfig config);

  // Server: waits for the next connection attempt, returned as soon as its
  // state exists (handshake in progress). Errors: "endpoint closed".
  asio::awaitable<Result<Connection>> accept();

  // Closes every connection with `code` and `reason`, stops accepting and
  // closes the socket. Idempotent. Thread: any.
  void close(std::uint64_t code, std::string reason);

  // Number of live connections (tests and diagnostics). Thread: any.
  std::size_t connection_count() const;

  // Server: sets the admission hook asked about every later attempt
  // (replacing any earlier one). Without a hook every attempt is accepted
  // unvalidated. However the hook decides, at most MAX_HALF_OPEN
  // connections are in their handshake at once: beyond that an unvalidated
  // attempt is sent a Retry and a validated one is refused. Thread: any.
  void set_admission_hook(AdmissionHook hook);
  AdmissionStats admission_stats() const;

  // Connections in their handshake beyond which attempts must validate.
  static constexpr std::size_t MAX_HALF_OPEN = 256;

 private:
  explicit Endpoint(std::shared_ptr<detail::EndpointCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::EndpointCore> core_;
};

}  // namespace tovra::quic
