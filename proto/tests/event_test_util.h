#pragma once
// Helpers of the event and record reader tests: decode an event inside a
// whole ServerFrame body, or read one record from a buffered value.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "proto/event_records.h"
#include "proto/framing.h"
#include "proto/json_codec.h"
#include "proto/payload_records.h"

namespace tovra::test {

// The body of a frame answering nothing whose "ev" is `ev`.
inline std::string frame_body(std::string_view ev) { return "{\"re\":0,\"ev\":" + std::string(ev) + "}"; }

// Decodes `ev` as the event of a frame; "" on success, else the fault's
// description (no frame prefix, no place).
inline std::string event_fault(std::string_view ev, Event* out = nullptr) {
  auto r = framing::decode_server_frame(frame_body(ev));
  if (r.ok()) {
    if (out) *out = std::move(r->ev);
    return "";
  }
  if (!r.error().json) return r.error().text();
  return r.error().json->description();
}

// The event that `ev` decodes to; a failure is reported and gives Unknown.
inline Event event_of(std::string_view ev) {
  Event e;
  std::string f = event_fault(ev, &e);
  EXPECT_EQ(f, "") << ev;
  if (!f.empty()) return ev::Unknown{};
  return e;
}

// The variant V of `ev`, which must decode to it.
template <class V>
V variant_of(std::string_view ev) {
  Event e = event_of(ev);
  EXPECT_TRUE(std::holds_alternative<V>(e)) << ev << " decoded to variant " << e.index();
  if (auto* v = std::get_if<V>(&e)) return std::move(*v);
  return V{};
}

// The full text a failing frame reports (prefix and place included).
inline std::string frame_fault_text(std::string_view body) {
  auto r = framing::decode_server_frame(body);
  return r.ok() ? "decoded" : r.error().text();
}

// Reads record T from the buffered value parsed out of `text`; "" on
// success, else the fault's description.
template <class T>
std::string record_fault(std::string_view text, T& out) {
  json::Arena arena;
  json::Value v;
  json::Status s = json::parse(text, arena, v);
  if (!s) return "syntax: " + s.error().text();
  s = json::read_record(v, out);
  return s ? "" : s.error().description();
}

template <class T>
T record_of(std::string_view text) {
  T out{};
  EXPECT_EQ(record_fault(text, out), "") << text;
  return out;
}

}  // namespace tovra::test
