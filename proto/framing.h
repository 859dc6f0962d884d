#pragma once
// Frames on the control stream and on file streams: a 4-byte big-endian body
// length N followed by N bytes of compact JSON. Encoding is one pass into a
// 128-byte growable buffer plus one allocation of exactly N + 4 bytes.
//
// Reading a frame from a stream (done by the stream readers):
//   1. read exactly 4 bytes; body_length() refuses N > MAX_FRAME_BODY with
//      TooLarge before any body byte is read or allocated;
//   2. read exactly N bytes and hand them to a decoder below.
// A stream that ends early is the transport's failure, not a FrameError.
//
// Thread: stateless functions.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/event.h"
#include "proto/file_stream.h"
#include "proto/json_error.h"
#include "proto/request.h"
#include "proto/result.h"

namespace tovra {

// The largest body a reader accepts (inclusive).
inline constexpr std::uint32_t MAX_FRAME_BODY = 1'048'576;

// The failure of framing. text() is what callers report:
//   TooLarge: "control frame too large ({N} bytes)"
//   Json:     "malformed control frame: {reader fault text}"
struct FrameError {
  enum class Kind : std::uint8_t { TooLarge, Json };

  static FrameError too_large(std::uint64_t n);
  static FrameError from_json(json::Error e);

  Kind kind = Kind::Json;
  std::uint64_t size = 0;           // TooLarge: N from the header
  std::optional<json::Error> json;  // Json: the reader's fault

  std::string text() const;
  // As text(), with quoted received strings capped (json::Error::text_for_log).
  std::string text_for_log(std::size_t cap = 200) const;
};

namespace framing {

// The frame of a body: N as u32 big-endian, then the body.
std::vector<std::uint8_t> make_frame(std::string_view body);

// Body length of a 4-byte header; TooLarge above MAX_FRAME_BODY.
Result<std::uint32_t, FrameError> body_length(std::span<const std::uint8_t, 4> header);

// {"id":..,"req":{...}} framed. Never fails.
std::vector<std::uint8_t> encode_client_frame(const ClientFrame& frame);
// {"op":..,...} framed. Never fails.
std::vector<std::uint8_t> encode_file_request(const FileRequest& request);

// The body of one control-stream frame; a fault anywhere (event included)
// is Json with the reader's placed text.
Result<ServerFrame, FrameError> decode_server_frame(std::span<const std::uint8_t> body);
Result<ServerFrame, FrameError> decode_server_frame(std::string_view body);
// The body of a file stream's reply frame.
Result<FileReply, FrameError> decode_file_reply(std::span<const std::uint8_t> body);
Result<FileReply, FrameError> decode_file_reply(std::string_view body);

}  // namespace framing

}  // namespace tovra
