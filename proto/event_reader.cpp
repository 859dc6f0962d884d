#include "proto/event_reader.h"

#include <type_traits>
#include <variant>

#include "proto/enum_names.h"
#include "proto/event_records.h"

#include <fmt/format.h>

namespace tovra {
namespace {

template <std::size_t I = 0>
json::Status read_at(const json::Tagged& t, Event& out) {
  if constexpr (I == std::variant_size_v<Event>) {
    return json::Error::custom("tag out of range");
  } else {
    if (t.index != I) return read_at<I + 1>(t, out);
    using A = std::variant_alternative_t<I, Event>;
    A a{};
    if constexpr (json::Record<A>) {
      if (json::Status s = json::read_variant(t, a); !s) return s;
    } else if constexpr (std::is_empty_v<A>) {
      if (json::Status s = json::read_unit_variant(t); !s) return s;
    } else {
      return json::Error::custom(fmt::format("event `{}` is not readable yet", kEventTags[I]));
    }
    out.emplace<I>(std::move(a));
    return {};
  }
}

}  // namespace

json::Status read_event(const json::Tagged& t, Event& out) { return read_at(t, out); }

json::Status read_event(json::Reader& r, Event& out) {
  json::Tagged t;
  if (json::Status s = json::read_tagged(r, kEventTagSpec, t); !s) return s;
  return read_event(t, out);
}

}  // namespace tovra
