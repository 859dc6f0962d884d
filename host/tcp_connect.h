#pragma once
// The TCP part of an SSH connection: name lookup on a helper thread and
// non-blocking connects, all within one deadline.
#include <chrono>
#include <cstdint>
#include <string>

#include "host/ssh_connect.h"
#include "proto/unique_fd.h"

namespace tovra::host::ssh {

// Connects to host:port, trying the resolver's addresses in its order; the
// last address's error counts. The socket is non-blocking with Nagle's
// algorithm off; the caller owns the descriptor. Failures (kind Unreachable): the "didn't answer" sentence
// when the deadline passes first, else connect_error_text of the error.
Result<int, ConnectFailure> tcp_connect(const std::string& host, std::uint16_t port,
                                             std::chrono::steady_clock::time_point deadline);

// Milliseconds left until the deadline for poll(2), at least 0.
int ms_until(std::chrono::steady_clock::time_point deadline);

}  // namespace tovra::host::ssh
