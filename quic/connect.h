#pragma once
// The client's way to a community server: name lookup, one shared client
// endpoint per address family, and the pinned connect step with its time
// limit and error texts.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "proto/result.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "quic/identity.h"
#include "quic/pin.h"

namespace tovra::net {

// The text of a refused server certificate as the connect steps report it.
// The engine turns it into its fatal error (no retry).
inline constexpr std::string_view IDENTITY_MISMATCH = "This server's identity doesn't match the invite link.";

// The client endpoints of a process, made on first use and kept: one for
// IPv4 (bound to 0.0.0.0:0) and one for IPv6 ([::]:0).
class ClientEndpoints {
 public:
  explicit ClientEndpoints(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  // Closes both endpoints, also one an attempt in progress still holds (its
  // waiters fail with "endpoint closed").
  ~ClientEndpoints();

  // The endpoint for `target`'s family, made when missing. Errors:
  // "opening UDP socket: {cause}". When the network stack refused the QUIC
  // socket options, logs "the network stack refused QUIC socket options ({});
  // using a plain UDP socket" and uses the plain socket. Thread: any.
  Result<std::shared_ptr<quic::Endpoint>> endpoint_for(const asio::ip::udp::endpoint& target);

 private:
  asio::any_io_executor executor_;
  std::mutex mutex_;  // guards v4_ and v6_; held only to look up or make an endpoint
  std::shared_ptr<quic::Endpoint> v4_, v6_;
};

// Looks `host` up (on asio's resolver thread). Takes the first IPv4 address,
// else the first address. Errors: "couldn't find the server \"{host}\": {cause}",
// "no address for {host}".
asio::awaitable<Result<asio::ip::udp::endpoint>> resolve(std::string host, std::uint16_t port);

// The outcome of one connection attempt: the connection, or why not, with a
// time-out and a refused certificate told apart from other failed handshakes
// by their flags, not their text.
struct ConnectAttempt {
  Result<quic::Connection> conn;
  bool timed_out = false;  // no handshake within the time limit (conn holds "timed out")
  // The verifier refused the server's certificate, or it showed none.
  quic::CloseInfo::Refusal refused = quic::CloseInfo::Refusal::none;
};

// A failed connect step: its sentence, and whether the server's identity was
// refused (then trying again cannot help).
struct ConnectError {
  std::string message;
  bool identity_refused = false;
};

// Starts a connection to `target` on the endpoint of its family, verified by
// `verifier`, and waits at most `timeout` for the handshake (a late one is
// closed with code 0). Errors: the endpoint's, the transport's, the
// verifier's (quic::PIN_MISMATCH_TEXT).
asio::awaitable<ConnectAttempt> connect_pinned(ClientEndpoints& endpoints, const asio::ip::udp::endpoint& target,
                                               quic::PinnedVerifier verifier, std::chrono::milliseconds timeout);

// The session's connect step: pins all 32 bytes of `pin` and waits at most
// `timeout` for the handshake. Errors: the lookup errors; IDENTITY_MISMATCH
// (identity_refused set); "the server didn't answer (is it running, and is
// UDP port {port} open?)"; "connection failed: {transport text}".
asio::awaitable<Result<quic::Connection, ConnectError>> connect(ClientEndpoints& endpoints, std::string host, std::uint16_t port,
                                                  const quic::Fingerprint& pin,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The join-time probe: connects with the `count` leading bytes of an invite
// link's fingerprint, closes at once (code 0) and returns the server's full
// fingerprint. Errors: the lookup errors; IDENTITY_MISMATCH; "The server didn't
// answer (is it running, and is UDP port {port} open?)"; "Couldn't connect:
// {text}"; "the server didn't show its certificate".
asio::awaitable<Result<quic::Fingerprint>> fetch_fingerprint(
    ClientEndpoints& endpoints, std::string host, std::uint16_t port, std::span<const std::uint8_t> fingerprint,
    std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(8));

}  // namespace tovra::net
