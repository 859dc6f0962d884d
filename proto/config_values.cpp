/*
 * Turns JSON values at a reader's current position into the floats, sets, maps and paths that the
 * configuration holds. Two private templates drive the walk over an object or array, and the
 * functions below them supply a callback that reads one member or element. A fault ends the walk
 * at once and is passed up. The containers are filled in place without being emptied first, so
 * after a fault they may hold the entries read so far.
 */
#include "proto/config_values.h"

#include <algorithm>
#include <charconv>

#include "proto/pretty_json_writer.h"

namespace tovra::config {
namespace {

// Reads an object member by member: `read_member(key, reader)` gets the key
// (valid until its next reader call) and stands before the value.
template <class ReadMember>
json::Status read_object(json::Reader& r, ReadMember read_member) {
  if (r.peek() != '{') return r.invalid_type("a map");
  if (json::Status s = r.begin_object(); !s) return s;
  // The loop sits in a lambda so that each of its exits, good or bad, still passes through
  // finish_object with its status.
  json::Status inner = [&]() -> json::Status {
    json::Reader::Cursor c;
    for (;;) {
      bool more = false;
      std::string_view key;
      if (json::Status s = r.next_key(c, more, key); !s) return s;
      if (!more) return {};
      // The callback must consume the colon and then the value, or the next next_key call would
      // start in the wrong place.
      if (json::Status s = read_member(key); !s) return s;
    }
  }();
  return r.finish_object(std::move(inner));
}

// Array counterpart of read_object: the callback takes no argument and must consume one element
// through the reader it captured.
template <class ReadElement>
json::Status read_array(json::Reader& r, ReadElement read_element) {
  if (r.peek() != '[') return r.invalid_type("a sequence");
  if (json::Status s = r.begin_array(); !s) return s;
  json::Status inner = [&]() -> json::Status {
    json::Reader::Cursor c;
    for (;;) {
      bool more = false;
      if (json::Status s = r.next_element(c, more); !s) return s;
      if (!more) return {};
      if (json::Status s = read_element(); !s) return s;
    }
  }();
  return r.finish_array(std::move(inner));
}

json::Status read_id_set(json::Reader& r, std::unordered_set<std::int64_t>& out) {
  return read_array(r, [&]() -> json::Status {
    std::int64_t id = 0;
    if (json::Status s = json::Codec<std::int64_t>::read(r, id); !s) return s;
    out.insert(id);
    return {};
  });
}

json::Status read_id_map(json::Reader& r, std::unordered_map<std::int64_t, std::int64_t>& out) {
  return read_object(r, [&](std::string_view key) -> json::Status {
    auto channel = parse_id_key(key);
    // The key is judged before the colon is read, because its view dies at the next reader call.
    // Keys are compared as numbers, so "7" and "07" name the same channel and the later one wins.
    if (!channel) return r.here(json::Error::invalid_value(json::Unexpected::string(key), "a decimal i64 key"));
    if (json::Status s = r.colon(); !s) return s;
    std::int64_t message = 0;
    if (json::Status s = json::Codec<std::int64_t>::read(r, message); !s) return s;
    out.insert_or_assign(*channel, message);
    return {};
  });
}

}  // namespace

// Integers go from 64 bits to float in one conversion, so no double in between can add a second
// rounding.
float nearest_float(const json::Number& n) {
  switch (n.kind) {
    case json::Kind::Unsigned: return static_cast<float>(n.u);
    case json::Kind::Signed: return static_cast<float>(n.i);
    default: break;
  }
  return json::nearest_float(n.f);
}

json::Status read_float(json::Reader& r, float& out) {
  // Remembered so that the number's own text can be cut out of the document once read_number has
  // moved past it.
  std::size_t start = r.offset();
  json::Number n;
  if (json::Status s = r.read_number(n, "f32"); !s) return s;
  // Round the literal itself to float: going through the double the reader
  // made can round twice and land on the neighbouring float.
  std::string_view literal = r.document().substr(start, r.offset() - start);
  // Drops whatever precedes the first minus sign or digit. The min covers npos, since removing
  // more than the view's size is undefined.
  literal.remove_prefix(std::min(literal.find_first_of("-0123456789"), literal.size()));
  float direct = 0;
  auto res = std::from_chars(literal.data(), literal.data() + literal.size(), direct);
  // The whole literal must be consumed, or a prefix would pass for the number. With 1e39,
  // from_chars reports out of range and the fallback is used.
  if (res.ec == std::errc() && res.ptr == literal.data() + literal.size()) {
    out = direct;
  } else {
    out = nearest_float(n);  // beyond the float range (or an unusual spelling)
  }
  return {};
}

json::Status read_float_map(json::Reader& r, std::unordered_map<std::string, float>& out) {
  return read_object(r, [&](std::string_view key) -> json::Status {
    // Copied before colon(), which ends the life of the key's view.
    std::string k(key);
    if (json::Status s = r.colon(); !s) return s;
    float v = 0;
    if (json::Status s = read_float(r, v); !s) return s;
    out.insert_or_assign(std::move(k), v);
    return {};
  });
}

json::Status read_last_read(json::Reader& r,
                            std::unordered_map<std::string, std::unordered_map<std::int64_t, std::int64_t>>& out) {
  return read_object(r, [&](std::string_view key) -> json::Status {
    std::string server(key);
    if (json::Status s = r.colon(); !s) return s;
    // Built apart and then assigned whole, so a repeated server key replaces the earlier marks
    // instead of merging: {"a":{"1":5},"a":{"2":6}} leaves "a" with channel 2 only.
    std::unordered_map<std::int64_t, std::int64_t> marks;
    if (json::Status s = read_id_map(r, marks); !s) return s;
    out.insert_or_assign(std::move(server), std::move(marks));
    return {};
  });
}

json::Status read_text_set(json::Reader& r, std::unordered_set<std::string>& out) {
  return read_array(r, [&]() -> json::Status {
    std::string s;
    if (json::Status st = json::Codec<std::string>::read(r, s); !st) return st;
    out.insert(std::move(s));
    return {};
  });
}

json::Status read_muted_channels(json::Reader& r,
                                 std::unordered_map<std::string, std::unordered_set<std::int64_t>>& out) {
  return read_object(r, [&](std::string_view key) -> json::Status {
    std::string server(key);
    if (json::Status s = r.colon(); !s) return s;
    std::unordered_set<std::int64_t> ids;
    if (json::Status s = read_id_set(r, ids); !s) return s;
    out.insert_or_assign(std::move(server), std::move(ids));
    return {};
  });
}

json::Status read_optional_path(json::Reader& r, std::optional<std::filesystem::path>& out) {
  std::optional<std::string> text;
  if (json::Status s = json::Codec<std::optional<std::string>>::read(r, text); !s) return s;
  if (text) out = std::filesystem::path(*text);
  else out.reset();
  return {};
}

// Gathers the digits as an unsigned magnitude and applies the sign last, because the magnitude of
// the lowest value, 2^63, does not fit a signed 64-bit integer.
std::optional<std::int64_t> parse_id_key(std::string_view key) {
  bool negative = !key.empty() && key.front() == '-';
  if (negative) key.remove_prefix(1);
  // Refuses a lone "-" as well as an empty key.
  if (key.empty()) return std::nullopt;
  // Magnitude limit: 2^63 for negative values, 2^63 - 1 otherwise.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot pass the limit or wrap. After
    // 922337203685477580, a 7 is accepted because (limit - 7) / 10 is that same number, while an 8
    // gives one less and is refused unless the key is negative.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Unsigned subtraction wraps without undefined behaviour: 5 becomes 2^64 - 5, which converts to
  // -5, and 2^63 stays itself and converts to the lowest value.
  return static_cast<std::int64_t>(0 - magnitude);
}

}  // namespace tovra::config
