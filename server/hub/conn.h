#pragma once
// The task tree of one connection: the control task that greets the client,
// checks its login and then reads requests one frame at a time, and the
// writer task that alone writes the control stream.
//
// All functions are coroutines on the server's multi-threaded runtime; a
// connection's tasks touch only their own state and the hub (through its
// locks). Log target: tovra_server::conn.
#include <asio.hpp>

#include <memory>
#include <optional>

#include "proto/request.h"
#include "proto/result.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "server/hub/client.h"
#include "server/hub/hub.h"

namespace tovra::quic {
class FrameReader;  // quic/stream_framing.h
}  // namespace tovra::quic

namespace tovra::conn {

// QUIC application close of a connection task's end.
inline constexpr std::uint64_t kByeCode = 0;
inline constexpr const char* kByeReason = "bye";

// Connection window of a connection until its session is registered (the
// transport's guard, quic::TransportConfig::guarded_connection_window): what
// a stranger can make the server buffer before logging in. Only the control
// stream is accepted meanwhile; the login frame (at most 1 MiB) still
// passes, as the window slides with what is read.
inline constexpr std::uint64_t kPreLoginConnectionWindow = 256 << 10;

// Reads one control frame through `reader` (quic::FrameReader, which keeps
// the bytes read past the frame for the next call): a 4-byte big-endian
// length n, then n bytes of JSON. Result: the ClientFrame; none when the
// stream ends before the frame's first byte (a clean end). Errors: the
// stream's read failure (also an end inside the length or the body),
// "control frame too large ({n} bytes)" for n above 1 MiB (nothing more is
// read or allocated), "malformed control frame: {}".
asio::awaitable<Result<std::optional<ClientFrame>>> read_frame(quic::FrameReader& reader, quic::Stream& stream);

// Writes the queue's frames in order on `stream` and lowers the queued count
// after each. Ends, finishing the sending side, once the queue is closed and
// empty or a write fails.
asio::awaitable<void> writer_task(hub::FrameReceiver frames, quic::Stream stream);

// The control-stream task of an established connection: preamble, hello,
// first request (login or bug report), registration, then the request loop
// until the stream ends. Result: ok for a normal end, else the error text
// that run_connection logs. Replies to the client on the way are part of
// the task; closing the connection is not.
asio::awaitable<Status> serve_control(std::shared_ptr<hub::Hub> hub, quic::Connection connection);

// The task of one admitted connection: waits for the handshake, runs
// serve_control, logs its end, closes with (0, "bye") and gives the slot
// back (also when the task is dropped).
asio::awaitable<void> run_connection(std::shared_ptr<hub::Hub> hub, quic::Connection connection,
                                     hub::AdmissionSlot slot);

// Accepts connection attempts until the endpoint closes: each is admitted
// (Hub::admit) and served by its own run_connection task, or refused by
// closing it at once.
asio::awaitable<void> accept_loop(std::shared_ptr<hub::Hub> hub, std::shared_ptr<quic::Endpoint> endpoint);

}  // namespace tovra::conn
