/*
 * Encoders write a record as JSON into a Writer and pass its text to make_frame, which puts the
 * length in front. In the other direction, a caller gives the four header bytes to body_length,
 * then the body to one of the decoders. These all go through decode_body, which runs the
 * table-driven record reader and wraps its fault in a FrameError. read_request is the hook that
 * the ClientFrame field table calls for its "req" value.
 */
#include "proto/framing.h"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "proto/frame_records.h"
#include "proto/json_codec.h"
#include "proto/json_reader.h"
#include "proto/json_writer.h"

namespace tovra {

FrameError FrameError::too_large(std::uint64_t n) {
  FrameError e;
  e.kind = Kind::TooLarge;
  e.size = n;
  return e;
}

FrameError FrameError::from_json(json::Error err) {
  FrameError e;
  e.kind = Kind::Json;
  e.json = std::move(err);
  return e;
}

std::string FrameError::text() const {
  if (kind == Kind::TooLarge) return fmt::format("control frame too large ({} bytes)", size);
  // A default-made FrameError has kind Json but no json value, so the text then ends after the
  // colon.
  return fmt::format("malformed control frame: {}", json ? json->text() : std::string());
}

std::string FrameError::text_for_log(std::size_t cap) const {
  if (kind == Kind::TooLarge) return text();
  return fmt::format("malformed control frame: {}", json ? json->text_for_log(cap) : std::string());
}

json::Status read_request(json::Reader& r, Request& out) {
  json::Tagged t;
  if (json::Status s = json::read_tagged(r, kRequestTagSpec, t); !s) return s;
  return json::read_alternative(t, out);
}

namespace framing {

std::vector<std::uint8_t> make_frame(std::string_view body) {
  // A body of 300 bytes gives the header 00 00 01 2C and a vector of 304 bytes.
  auto n = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> out(body.size() + 4);
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

Result<std::uint32_t, FrameError> body_length(std::span<const std::uint8_t, 4> h) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // reach the sign bit.
  std::uint32_t n = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) | (std::uint32_t{h[2]} << 8) | h[3];
  if (n > MAX_FRAME_BODY) return FrameError::too_large(n);
  return n;
}

std::vector<std::uint8_t> encode_client_frame(const ClientFrame& frame) {
  json::Writer w;
  json::write_record(w, frame);
  return make_frame(w.text());
}

std::vector<std::uint8_t> encode_file_request(const FileRequest& request) {
  json::Writer w;
  // The tag is picked by the variant's index, so kFileRequestOps must keep the order of
  // FileRequest's alternatives.
  std::visit([&](const auto& v) { json::write_variant(w, "op", kFileRequestOps[request.index()], v); }, request);
  return make_frame(w.text());
}

namespace {

template <class R>
Result<R, FrameError> decode_body(std::string_view body) {
  json::Reader r(body);
  R out{};
  json::Status s = json::read_record(r, out);
  // finish runs only after a good read, so the earliest fault is the one reported.
  if (s) s = r.finish();
  if (!s) return FrameError::from_json(s.take());
  return out;
}

std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Result<ServerFrame, FrameError> decode_server_frame(std::string_view body) {
  return decode_body<ServerFrame>(body);
}
Result<ServerFrame, FrameError> decode_server_frame(std::span<const std::uint8_t> body) {
  return decode_body<ServerFrame>(as_text(body));
}
Result<FileReply, FrameError> decode_file_reply(std::string_view body) { return decode_body<FileReply>(body); }
Result<FileReply, FrameError> decode_file_reply(std::span<const std::uint8_t> body) {
  return decode_body<FileReply>(as_text(body));
}

}  // namespace framing
}  // namespace tovra
