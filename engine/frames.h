#pragma once
// The client's frame readers on QUIC streams, and the control-stream reader
// task of a connected session.
//
// A frame is a 4-byte big-endian length and that many bytes of JSON
// (proto/framing.h). Each read has three outcomes: a decoded value; none (the
// stream ended before a whole length prefix, which the client reads as "no
// frame" even inside the prefix); or an error:
//   - the stream's own error (reset, connection closed, "stream ended early"
//     inside the body);
//   - "control frame too large ({n} bytes)" above 1 MiB, nothing of the body read;
//   - "malformed control frame: {reader text}".
// One reader per stream at a time.
#include <asio.hpp>

#include <memory>
#include <optional>

#include "engine/async_queue.h"
#include "proto/event.h"
#include "proto/file_stream.h"
#include "proto/result.h"
#include "quic/connection.h"

namespace tovra::net {

asio::awaitable<Result<std::optional<ServerFrame>>> read_server_frame(quic::Stream& stream);
asio::awaitable<Result<std::optional<FileReply>>> read_file_reply(quic::Stream& stream);

}  // namespace tovra::net

namespace tovra::server {

using FrameQueue = lib::AsyncQueue<ServerFrame>;

// The reader task of one connected session: reads frames from the control
// stream into `out` until the stream ends, a read or framing error occurs
// (dropped without a trace: the session sees the queue end and treats the
// connection as lost), or the session closed the queue's receiving side.
// Always closes the queue's sending side when it ends.
asio::awaitable<void> read_control_frames(quic::Stream stream, std::shared_ptr<FrameQueue> out);

}  // namespace tovra::server
