#pragma once
// A QUIC endpoint: a server endpoint accepts connections with its
// ServerConfig; a client endpoint carries any number of outgoing
// connections. Made by udp::bind_socket. A server endpoint with
// ServerConfig::shards set is K shards, each a thread with its own socket on
// the same address and its own connections; it answers as one endpoint.
#include <asio.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "proto/result.h"
#include "quic/admission.h"
#include "quic/config.h"
#include "quic/connection.h"
#include "quic/udp_socket.h"

namespace tovra::quic {

namespace detail {
class EndpointCore;
}

struct TrafficStats {
  std::uint64_t packets_out = 0, bytes_out = 0, send_calls = 0;
  std::uint64_t packets_in = 0, receive_calls = 0;
};

class Endpoint {
 public:
  // Builds the endpoint over `socket` and starts reading. Errors: a
  // certificate or key the TLS library refuses. Thread: any.
  static Result<std::unique_ptr<Endpoint>> create(asio::any_io_executor executor, std::unique_ptr<udp::Socket> socket,
                                                  std::optional<ServerConfig> server);
  // A server of sockets.size() shards: socket i (made on executors[i], all
  // bound to one address with SO_REUSEPORT) is read by shard i there. Each
  // executor must be a loop that one thread runs (shard_pool.h): a shard
  // uses it as its strand.
  static Result<std::unique_ptr<Endpoint>> create_sharded(std::vector<asio::any_io_executor> executors,
                                                          std::vector<std::unique_ptr<udp::Socket>> sockets,
                                                          ServerConfig server);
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

  // True once close() (or the destructor) has taken effect on every shard:
  // every connection is forgotten and every pending operation has been
  // completed. Thread: any.
  bool closed() const;

  // Number of live connections (tests and diagnostics). Thread: any.
  std::size_t connection_count() const;
  // Live connections of each shard (one entry without shards), and the
  // datagrams a shard received for another shard's connection and handed on.
  // Tests and diagnostics. Thread: any.
  std::vector<std::size_t> connections_per_shard() const;
  std::uint64_t strays_handed_off() const;
  // Datagrams and bytes sent and received over every shard's socket, the
  // batches handed to the sockets (one sendmmsg each, up to 256 runs of
  // packets) and the receive calls (recvmmsg, empty ones included).
  // Benchmarks and diagnostics. Thread: any.
  TrafficStats traffic() const;
  // The loss recovery of its connections, summed over the shards (each
  // shard counts what happened while it owned the connection). Thread: any.
  LossStats loss() const;
  // Sharded server: whether the socket program steers each datagram to the
  // shard its connection id names (ServerConfig::steer_by_connection_id,
  // where the kernel takes it); without it the kernel spreads datagrams by
  // address and the shards hand strays to their owners. stop_steering()
  // takes the program off (it fails safe: the hand-off carries on).
  // Thread: any.
  bool steered() const;
  void stop_steering();
  std::size_t shard_count() const { return cores_.size(); }

  // Server: sets the admission hook asked about every later attempt
  // (replacing any earlier one). Without a hook every attempt is accepted
  // unvalidated. However the hook decides, at most MAX_HALF_OPEN
  // connections are in their handshake at once: beyond that an unvalidated
  // attempt is sent a Retry and a validated one is refused. Thread: any.
  void set_admission_hook(AdmissionHook hook);
  AdmissionStats admission_stats() const;

  // Connections in their handshake beyond which attempts must validate. One
  // that ended before its handshake completed no longer counts, though it
  // lingers a while after its close.
  static constexpr std::size_t MAX_HALF_OPEN = 256;

 private:
  explicit Endpoint(std::vector<std::shared_ptr<detail::EndpointCore>> cores)
      : cores_(std::move(cores)), core_(cores_.front()) {}
  std::vector<std::shared_ptr<detail::EndpointCore>> cores_;
  std::shared_ptr<detail::EndpointCore> core_;  // shard 0: accepts for all and connects
};

// Stops the process's shard threads and destroys what their loops still
// hold. For the end of a runtime whose tasks used sharded endpoints: call it
// after that runtime's loop has stopped and before it is destroyed, since a
// shard still running could complete an operation into a loop already gone.
// Sharded endpoints made afterwards get new threads. Thread: not a shard's.
void stop_shard_threads();

}  // namespace tovra::quic
