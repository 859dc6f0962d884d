#pragma once
// The hub's view of the control-stream wire: encoded server frames shared
// between queues, and decoding of one client frame body.
//
// Thread: stateless functions; a Frame is immutable and may be queued on,
// and written by, any number of connections at once.
#include <cstdint>
#include <span>

#include "proto/event.h"
#include "proto/framing.h"
#include "proto/request.h"
#include "proto/result.h"
#include "server/codec/shared_frame.h"

namespace tovra::hub {

// One complete control frame: 4-byte big-endian body length, then the JSON.
// Copies share the bytes.
using Frame = SharedFrame;

// Largest request body read (inclusive) and largest reply frame sent, length
// prefix included (inclusive).
inline constexpr std::uint32_t kMaxRequestBody = 1'048'576;
inline constexpr std::size_t kMaxReplyFrame = 1'048'576;

// The ServerFrame {re, ev}, encoded once. Never fails.
Frame encode_frame(std::uint64_t re, const Event& ev);

// A ClientFrame from one frame body. Errors: FrameError (its text() is
// "malformed control frame: {reader's text}"); an empty body fails.
Result<ClientFrame, FrameError> decode_request(std::span<const std::uint8_t> body);

}  // namespace tovra::hub
