/*
 * Maps between requests and their operation words by position, as the variant index is also the
 * index into kRequestOps, and writes a request as JSON.
 */
#include "proto/request_codec.h"

#include <type_traits>
#include <variant>

namespace tovra {

std::size_t request_op_index(std::string_view op) {
  for (std::size_t i = 0; i < kRequestOps.size(); ++i)
    if (kRequestOps[i] == op) return i;
  return kRequestOps.size();
}

std::string_view request_op(const Request& r) {
  std::size_t i = r.index();
  return i < kRequestOps.size() ? kRequestOps[i] : std::string_view("unknown");
}

void write_request(json::Writer& w, const Request& r) {
  std::string_view op = request_op(r);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (json::Record<V>) {
          json::write_variant(w, "op", op, v);
        } else {
          // Stops the build when a struct gains a field but has no table; without it the field
          // would be silently dropped from the output.
          static_assert(std::is_empty_v<V>, "a request variant with fields needs a RecordInfo");
          w.begin_object();
          w.key("op");
          w.string(op);
          w.end_object();
        }
      },
      r);
}

}  // namespace tovra
