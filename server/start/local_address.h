#pragma once
// The machine's address on its local network, for invite links when no
// public host is known.
#include <optional>
#include <string>

namespace tovra::lib {

// Asks the routing table which local address would reach the public
// internet: a UDP socket "connected" to a public address (no packet is
// sent) is given a source address by the system. Result: that address's
// text form without a port (IPv6 without brackets), or none when there is no
// route, when the address is unspecified, or on any failure. Never logs.
// Thread: any.
std::optional<std::string> local_address();

}  // namespace tovra::lib
