#pragma once
// Field tables of the two control-stream envelopes, for the record codec.
//
// ServerFrame: "re" u64 (absent: 0; null refused), "ev" Event (required),
// read directly from the body; "ev" goes through both passes of
// event_reader.h. Writing a ServerFrame belongs to the server's event
// writer, so this table has no writer for "ev".
//
// ClientFrame: "id" u64 (required), "req" Request (required); "req" is
// written by write_request and read with the "op" tag (catch-all Unknown)
// and the request tables of request_codec.h.
#include <array>
#include <string_view>

#include "proto/event_reader.h"
#include "proto/json_codec.h"
#include "proto/request.h"
#include "proto/request_codec.h"

namespace tovra {

// First-pass description of Request: tag "op", catch-all Unknown.
inline constexpr json::TagSpec kRequestTagSpec{"op", "internally tagged enum Request", kRequestOps, true};

// Both passes of a request, the reader standing before the "req" value.
json::Status read_request(json::Reader& r, Request& out);

namespace json {

template <>
struct RecordInfo<ServerFrame> {
  static constexpr std::string_view name = "ServerFrame";
  static constexpr std::array fields{
      field<&ServerFrame::re>("re", Default),
      custom_field<ServerFrame>(
          "ev", Required, nullptr, [](Reader& r, ServerFrame& f) { return read_event(r, f.ev); }, nullptr),
  };
};

template <>
struct RecordInfo<ClientFrame> {
  static constexpr std::string_view name = "ClientFrame";
  static constexpr std::array fields{
      field<&ClientFrame::id>("id"),
      custom_field<ClientFrame>(
          "req", Required, nullptr, [](Reader& r, ClientFrame& f) { return read_request(r, f.req); },
          [](Writer& w, const ClientFrame& f) { write_request(w, f.req); }),
  };
};

}  // namespace json
}  // namespace tovra
