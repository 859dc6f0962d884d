#pragma once
// The server's side of the control stream: writing a ServerFrame and reading
// a ClientFrame.
//
//   encode_server_frame(7, ev::Ok{})  ->  00 00 00 1B {"re":7,"ev":{"type":"ok"}}
//
// Thread: stateless pure functions; call from any thread without a lock.
#include <cstdint>
#include <span>
#include <string_view>

#include "proto/event.h"
#include "proto/json_error.h"
#include "proto/request.h"
#include "proto/result.h"
#include "server/codec/shared_frame.h"

namespace tovra::framing {

// The frame {"re":<re>,"ev":<event>} with its 4-byte length, encoded once
// into an immutable shared buffer that can be queued on many connections.
// "re" is always written (0 for an event that answers no request). The
// rvalue overload takes the event over and releases it once written. Never
// fails; applies no size limit (callers refuse bodies above 1 MiB).
SharedFrame encode_server_frame(std::uint64_t re, const Event& ev);
SharedFrame encode_server_frame(std::uint64_t re, Event&& ev);

// Reads one control-frame body (the bytes after the length) into a
// ClientFrame: an object {"id":u64,"req":Request} with the keys in any order
// and other keys skipped, or the array [id, request]; the request is an
// object whose "op" may stand anywhere, or the array [op, values...]; an op
// word outside the known list gives req::Unknown. Only white space may
// follow the value.
//
// Failure: the first fault found, as a json::Error whose text() is the
// message followed by " at line L column C" (the place where reading
// stopped; for a fault in a request's fields, just past the request
// object). Nothing of a failed frame is returned, not even its id.
// Checks shape and type only: no cleaning, no limits. Does not change the
// body; keeps nothing.
Result<ClientFrame, json::Error> decode_client_frame(std::string_view body);
Result<ClientFrame, json::Error> decode_client_frame(std::span<const std::uint8_t> body);

}  // namespace tovra::framing
