#include "proto/event_reader.h"

#include <type_traits>
#include <variant>

#include "proto/event_records.h"

namespace tovra {
namespace {

// A variant before its fields are read: the defaults that are not the
// member initialisers' (an absent "nonce" is the empty text, not none).
template <class A>
A initial() {
  A a{};
  if constexpr (std::is_same_v<A, ev::MessageCreated>) a.nonce.emplace();
  return a;
}

template <std::size_t I = 0>
json::Status read_at(const json::Tagged& t, Event& out) {
  if constexpr (I == std::variant_size_v<Event>) {
    return json::Error::custom("tag out of range");
  } else {
    if (t.index != I) return read_at<I + 1>(t, out);
    using A = std::variant_alternative_t<I, Event>;
    if constexpr (json::Record<A>) {
      // Read in place: the event owns large lists (a ready snapshot), so no
      // second copy is made.
      A& a = out.emplace<I>(initial<A>());
      json::Status s = json::read_variant(t, a);
      if (!s) out.emplace<ev::Unknown>();  // nothing of a failed event is kept
      return s;
    } else {
      static_assert(std::is_empty_v<A>, "an Event variant with fields needs a table in event_records.h");
      if (json::Status s = json::read_unit_variant(t); !s) return s;
      out.emplace<I>();
      return {};
    }
  }
}

}  // namespace

json::Status read_event(const json::Tagged& t, Event& out) { return read_at(t, out); }

json::Status read_event(json::Reader& r, Event& out) {
  json::Tagged t;
  if (json::Status s = json::read_tagged(r, kEventTagSpec, t); !s) {
    out.emplace<ev::Unknown>();
    return s;
  }
  return read_event(t, out);
}

}  // namespace tovra
