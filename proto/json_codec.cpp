/*
 * Turns JSON values into booleans, strings, byte strings, enumeration names and tagged unions,
 * either from a buffered Value or straight from a Reader. Buffered overloads return faults without
 * a place; direct ones work through the reader, which can add it. Tagged unions take two passes,
 * because the tag may follow the members it governs: read_tagged finds the tag and buffers the
 * rest in the reader's arena, then the caller picks the variant by index and decodes that buffer.
 * Enumerations read directly also need an order of calls: enum_text, name lookup, then enum_close
 * if an object was opened.
 */
#include "proto/json_codec.h"

#include "proto/base64.h"

namespace tovra::json {
namespace detail {

// Callers check the kind first: anything that is neither Unsigned nor Signed falls through to
// as_float.
Number number_of(const Value& v) {
  Number n;
  n.kind = v.kind();
  if (v.kind() == Kind::Unsigned) n.u = v.as_unsigned();
  else if (v.kind() == Kind::Signed) n.i = v.as_signed();
  else n.f = v.as_float();
  return n;
}

// For example, "a" and {"a":{}} both give the name a, {"a":1} fails expecting "unit", and {} fails
// expecting "map with a single key".
Status enum_text(const Value& v, std::string_view& name) {
  if (v.kind() == Kind::Text) {
    name = v.as_text();
    return {};
  }
  if (v.is_object()) {
    auto members = v.members();
    if (members.size() != 1) return Error::invalid_value(Unexpected::map(), "map with a single key");
    const Value& unit = members[0].value;
    if (!unit.is_null() && !(unit.is_object() && unit.members().empty()))
      return Error::invalid_type(unit.unexpected(), "unit");
    name = members[0].key;
    return {};
  }
  return Error::invalid_type(v.unexpected(), "string or map");
}

// On success with object_form set, the object is still open and the reader stands just after its
// first key; enum_close must consume the rest.
Status enum_text(Reader& r, std::string_view& name, bool& object_form) {
  int b = r.peek();
  object_form = false;
  if (b == '"') return r.read_string(name);
  if (b == '{') {
    if (Status s = r.begin_object(); !s) return s;
    object_form = true;
    // Checked before read_string so that {} or a non-string key is a syntax fault, not a type
    // fault.
    if (r.peek() != '"') {
      if (r.peek() == -1) return Error::syntax("EOF while parsing a value", r.peek_position());
      return Error::syntax("expected value", r.peek_position());
    }
    return r.read_string(name);
  }
  if (b == -1) return Error::syntax("EOF while parsing a value", r.peek_position());
  return Error::syntax("expected value", r.peek_position());
}

// Call only after the name has been looked up, since reading on ends the life of its view. Only
// null is accepted here, whereas the buffered form also takes {}.
Status enum_close(Reader& r) {
  if (Status s = r.colon(); !s) return s;
  bool was_null = false;
  if (Status s = r.take_null(was_null); !s) return s;
  if (!was_null) return r.invalid_type("unit");
  // A comma lands in the last return, so a second member is a syntax fault here.
  int b = r.peek();
  if (b == '}') return r.finish_object({});
  if (b == -1) return Error::syntax("EOF while parsing an object", r.position());
  return Error::syntax("expected value", r.position());
}

}  // namespace detail

Status Codec<bool>::read(const Value& v, bool& out) {
  if (v.kind() != Kind::Bool) return Error::invalid_type(v.unexpected(), "a boolean");
  out = v.as_bool();
  return {};
}

Status Codec<bool>::read(Reader& r, bool& out) { return r.read_bool(out); }

Status Codec<std::string>::read(const Value& v, std::string& out) {
  if (v.kind() != Kind::Text) return Error::invalid_type(v.unexpected(), "a string");
  out.assign(v.as_text());
  return {};
}

Status Codec<std::string>::read(Reader& r, std::string& out) {
  std::string_view s;
  if (Status st = r.read_string(s); !st) return st;
  out.assign(s);
  return {};
}

namespace {
Status decode_bytes(std::string_view text, std::vector<std::uint8_t>& out) {
  auto bytes = base64::decode_lenient(text);
  if (!bytes) return Error::custom(bytes.message());
  // Reached only after a successful decode, so a failure leaves out unchanged.
  out = std::move(*bytes);
  return {};
}
}  // namespace

Status Codec<std::vector<std::uint8_t>>::read(const Value& v, std::vector<std::uint8_t>& out) {
  if (v.kind() != Kind::Text) return Error::invalid_type(v.unexpected(), "a string");
  return decode_bytes(v.as_text(), out);
}

// The decoding fault has no place of its own: like any fault found after the
// value was read, it is placed when the enclosing container closes.
Status Codec<std::vector<std::uint8_t>>::read(Reader& r, std::vector<std::uint8_t>& out) {
  std::string_view s;
  if (Status st = r.read_string(s); !st) return st;
  return decode_bytes(s, out);
}

namespace {
// Reads the tag value (the reader stands before it) into its index.
Status read_tag(Reader& r, const TagSpec& spec, std::size_t& index) {
  if (r.peek() != '"') return r.invalid_type("variant identifier");
  std::string_view text;
  if (Status s = r.read_string(text); !s) return s;
  for (std::size_t i = 0; i < spec.names.size(); ++i) {
    if (spec.names[i] == text) {
      index = i;
      return {};
    }
  }
  if (!spec.catch_all) return r.here(Error::unknown_variant(text, spec.names));
  index = spec.names.size();
  return {};
}
}  // namespace

// With tag key "type" and names a, b, the text {"n":1,"type":"b","m":2} gives index 1 and members
// n, m. The index is stored as soon as the tag is read, so out is meaningful only on success.
Status read_tagged(Reader& r, const TagSpec& spec, Tagged& out) {
  int b = r.peek();
  Arena& arena = r.arena();
  if (b == '{') {
    if (Status s = r.begin_object(); !s) return s;
    // The lambda lets every early return still pass through finish_object, which receives the
    // fault.
    Status inner = [&]() -> Status {
      std::vector<Pair> members;
      members.reserve(16);  // one allocation for any common event
      Reader::Cursor c;
      bool have_tag = false;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (Status s = r.next_key(c, more, key); !s) return s;
        if (!more) break;
        if (key == spec.tag_key) {
          if (have_tag) return Error::duplicate_field(spec.tag_key);
          if (Status s = r.colon(); !s) return s;
          if (Status s = read_tag(r, spec, out.index); !s) return s;
          have_tag = true;
          continue;
        }
        // The key must be kept before colon and read_value move the reader on and invalidate its
        // view.
        key = r.keep_text(key);
        if (Status s = r.colon(); !s) return s;
        Value v;
        if (Status s = r.read_value(v); !s) return s;
        members.push_back(Pair{key, v});
      }
      if (!have_tag) return Error::missing_field(spec.tag_key);
      out.array_form = false;
      // The local vector dies with the lambda; the arena copy is what the span in out refers to.
      out.members = arena.copy(std::span<const Pair>(members));
      out.elements = {};
      return {};
    }();
    return r.finish_object(std::move(inner));
  }
  if (b == '[') {
    if (Status s = r.begin_array(); !s) return s;
    Status inner = [&]() -> Status {
      Reader::Cursor c;
      bool more = false;
      if (Status s = r.next_element(c, more); !s) return s;
      // An empty array has no tag, so it reports a missing field rather than a bad length.
      if (!more) return Error::missing_field(spec.tag_key);
      if (Status s = read_tag(r, spec, out.index); !s) return s;
      std::vector<Value> elements;
      for (;;) {
        if (Status s = r.next_element(c, more); !s) return s;
        if (!more) break;
        Value v;
        if (Status s = r.read_value(v); !s) return s;
        elements.push_back(v);
      }
      out.array_form = true;
      out.members = {};
      out.elements = arena.copy(std::span<const Value>(elements));
      return {};
    }();
    return r.finish_array(std::move(inner));
  }
  return r.invalid_type(spec.expected);
}

Status read_unit_variant(const Tagged& t) {
  // The tag is not counted: ["a",1,2] reports length 2.
  if (t.array_form && !t.elements.empty()) return Error::invalid_length(t.elements.size(), elements_in_sequence(0));
  return {};
}

}  // namespace tovra::json
