#pragma once
// The reachability probe: one real QUIC connection to the address of an
// invite link, with the server's certificate pinned to the link's
// fingerprint, closed at once (code 0, "just checking"). It tells whether
// friends can reach a new server's UDP port.
//
// Each attempt has its own client endpoint on 0.0.0.0:0, closed (with at most
// 1 s to let the close go out) before the attempt returns. Only IPv4 is
// probed. Links are secrets of a kind: nothing here logs them.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/chain_error.h"

namespace tovra::host::probe {

// One attempt. Failures: the link parser's text; "couldn't find {host}" over
// the resolver's text; "no IPv4 address for {host}" (no socket is opened);
// "opening a UDP socket" over the system's text; "no answer from {host} on
// UDP port {port}" (no handshake within `timeout`); "a different server
// answered at {host}:{port}" (the certificate doesn't match the link);
// "couldn't connect to {host}:{port}" over the connection's text. The host
// is the link's, never the resolved address.
asio::awaitable<HostStatus> probe_once(std::string link, std::chrono::milliseconds timeout);

// Up to `attempts` attempts (0 and 1 both make one) with a plain thread sleep
// of `pause` between them, on a runtime of its own on the calling thread:
// never call it from inside an asynchronous task. Success at the first
// attempt that succeeds; otherwise the last attempt's failure.
HostStatus probe_link(std::string_view link, std::uint32_t attempts, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds pause = std::chrono::seconds(2));

}  // namespace tovra::host::probe
