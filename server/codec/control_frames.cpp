/*
 * Turns an event into a length-prefixed frame and a received body into a request frame: the writer
 * builds the JSON envelope and leaves the length to SharedFrame, the reader takes one record and
 * insists that the body ends there.
 */
#include "server/codec/control_frames.h"

#include <utility>

#include "proto/frame_records.h"
#include "proto/json_codec.h"
#include "proto/json_reader.h"
#include "proto/json_writer.h"
#include "server/codec/event_writer.h"

namespace tovra::framing {

SharedFrame encode_server_frame(std::uint64_t re, const Event& ev) {
  json::Writer w(128);
  w.begin_object();
  w.key("re");
  w.unsigned_integer(re);
  w.key("ev");
  serialize(w, ev);
  w.end_object();
  return SharedFrame::from_body(w.text());
}

SharedFrame encode_server_frame(std::uint64_t re, Event&& ev) {
  Event owned = std::move(ev);  // released when this call returns
  return encode_server_frame(re, static_cast<const Event&>(owned));
}

Result<ClientFrame, json::Error> decode_client_frame(std::string_view body) {
  json::Reader r(body);
  ClientFrame frame;
  json::Status s = json::read_record(r, frame);
  // The end is checked only after a good record, so a fault inside the record is reported ahead of
  // trailing text.
  if (s) s = r.finish();
  if (!s) return s.take();
  return frame;
}

Result<ClientFrame, json::Error> decode_client_frame(std::span<const std::uint8_t> body) {
  return decode_client_frame(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace tovra::framing
