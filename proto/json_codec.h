#pragma once
// The record codec: every protocol record is described once, as a table of
// fields, and that table drives reading (object form and array form, from the
// document directly or from a buffered value) and writing.
//
// Describing a record:
//
//   template <> struct json::RecordInfo<TrackInfo> {
//     static constexpr std::string_view name = "TrackInfo";
//     static constexpr std::array fields{
//         json::field<&TrackInfo::id>("id"),
//         json::field<&TrackInfo::kind>("kind"),
//         json::field<&TrackInfo::width>("width", json::Default),
//         ...
//         json::field<&TrackInfo::viewers>("viewers", json::Default, json::OmitEmpty),
//     };
//   };
//
// `name` gives the fault texts "struct TrackInfo" and "struct TrackInfo with 6
// elements". A variant of a tagged union sets `static constexpr bool variant
// = true` and a name such as "Event::Hello" ("struct variant Event::Hello with
// 3 elements"). Field order is the declaration order: the order of writing,
// of the array form and of the missing-field check.
//
// A field's value is read and written by Codec<T> of its member type:
// integers (range-checked, named "u8".."i64"), bool, std::string, Bytes
// (URL-safe Base64; std::vector<std::uint8_t> is always bytes, never a list),
// std::optional<T> (null = none), std::vector<T> (a list), std::pair<A, B> (a
// two-element array), enumerations with an EnumInfo (enum_names.h) and
// records with a RecordInfo. A field that needs something else uses
// custom_field with its own functions.
//
// Presence: Required fields that are absent fail with "missing field `k`"
// (object form) or with the invalid-length fault (array form). Default
// fields that are absent take their value in R{} (read_record starts from
// R{}, so the record's member initialisers are the defaults; read_fields and
// read_variant keep what the caller put in). Null is accepted
// only by std::optional members, whatever the presence.
//
// Thread: stateless functions.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "proto/json_error.h"
#include "proto/json_reader.h"
#include "proto/json_value.h"
#include "proto/json_writer.h"

namespace tovra::json {

// ---------------------------------------------------------------------------
// Value codecs

// Codec<T> provides:
//   static Status read(const Value& v, T& out);  // buffered: faults without place
//   static Status read(Reader& r, T& out);       // direct: faults placed
//   static void write(Writer& w, const T& v);
template <class T>
struct Codec;

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

namespace detail {
// Range check of a classified integer; the fault has no place.
template <class T>
Status fit_integer(const Number& n, T& out) {
  constexpr auto name = integer_name<T>();
  if (n.kind == Kind::Unsigned) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return Error::invalid_value(Unexpected::unsigned_integer(n.u), name);
    out = static_cast<T>(n.u);
    return {};
  }
  if (n.kind == Kind::Signed) {
    if constexpr (std::is_unsigned_v<T>) {
      return Error::invalid_value(Unexpected::signed_integer(n.i), name);
    } else {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n.i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return Error::invalid_value(Unexpected::signed_integer(n.i), name);
      out = static_cast<T>(n.i);
      return {};
    }
  }
  return Error::invalid_type(n.unexpected(), name);
}
Number number_of(const Value& v);
}  // namespace detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8)
struct Codec<T> {
  static Status read(const Value& v, T& out) {
    if (v.kind() != Kind::Unsigned && v.kind() != Kind::Signed && v.kind() != Kind::Float)
      return Error::invalid_type(v.unexpected(), integer_name<T>());
    return detail::fit_integer(detail::number_of(v), out);
  }
  static Status read(Reader& r, T& out) {
    Number n;
    if (Status s = r.read_number(n, integer_name<T>()); !s) return s;
    Status s = detail::fit_integer(n, out);
    if (!s) return r.here(s.take());
    return s;
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.unsigned_integer(v);
    else w.signed_integer(v);
  }
};

template <>
struct Codec<bool> {
  static Status read(const Value& v, bool& out);
  static Status read(Reader& r, bool& out);
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static Status read(const Value& v, std::string& out);
  static Status read(Reader& r, std::string& out);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// Byte strings: text trimmed of Unicode white space, trailing '=' dropped,
// strict URL-safe Base64; a decoding failure is a Custom fault with the
// decoder's message.
template <>
struct Codec<std::vector<std::uint8_t>> {
  static Status read(const Value& v, std::vector<std::uint8_t>& out);
  static Status read(Reader& r, std::vector<std::uint8_t>& out);
  static void write(Writer& w, const std::vector<std::uint8_t>& v) { w.bytes(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T x{};
    if (Status s = Codec<T>::read(v, x); !s) return s;
    out = std::move(x);
    return {};
  }
  static Status read(Reader& r, std::optional<T>& out) {
    bool was_null = false;
    if (Status s = r.take_null(was_null); !s) return s;
    if (was_null) {
      out.reset();
      return {};
    }
    T x{};
    if (Status s = Codec<T>::read(r, x); !s) return s;
    out = std::move(x);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Codec<std::vector<T>> {
  static Status read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return Error::invalid_type(v.unexpected(), "a sequence");
    auto items = v.items();
    out.clear();
    out.reserve(items.size());
    for (const Value& item : items) {
      out.emplace_back();
      if (Status s = Codec<T>::read(item, out.back()); !s) return s;
    }
    return {};
  }
  static Status read(Reader& r, std::vector<T>& out) {
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (Status s = r.begin_array(); !s) return s;
    out.clear();
    Reader::Cursor c;
    Status inner;
    for (;;) {
      bool more = false;
      if (inner = r.next_element(c, more); !inner || !more) break;
      out.emplace_back();
      if (inner = Codec<T>::read(r, out.back()); !inner) break;
    }
    return r.finish_array(std::move(inner));
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

// A pair is a JSON array of exactly two elements ("a tuple of size 2").
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static Status read(const Value& v, std::pair<A, B>& out) {
    if (!v.is_array()) return Error::invalid_type(v.unexpected(), kExpected);
    auto items = v.items();
    if (items.empty()) return Error::invalid_length(0, kExpected);
    if (Status s = Codec<A>::read(items[0], out.first); !s) return s;
    if (items.size() < 2) return Error::invalid_length(1, kExpected);
    if (Status s = Codec<B>::read(items[1], out.second); !s) return s;
    if (items.size() > 2) return Error::invalid_length(items.size(), elements_in_sequence(2));
    return {};
  }
  static Status read(Reader& r, std::pair<A, B>& out) {
    if (r.peek() != '[') return r.invalid_type(kExpected);
    if (Status s = r.begin_array(); !s) return s;
    Reader::Cursor c;
    Status inner = [&]() -> Status {
      bool more = false;
      if (Status s = r.next_element(c, more); !s) return s;
      if (!more) return Error::invalid_length(0, kExpected);
      if (Status s = Codec<A>::read(r, out.first); !s) return s;
      if (Status s = r.next_element(c, more); !s) return s;
      if (!more) return Error::invalid_length(1, kExpected);
      return Codec<B>::read(r, out.second);
    }();
    return r.finish_array(std::move(inner));
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------
// Enumerations

// Specialised per enumeration in enum_names.h:
//   static constexpr std::array<std::string_view, N> names;  // index order
template <class E>
struct EnumInfo;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumInfo<E>::names; };

// Name of a value (never fails for a declared value).
template <NamedEnum E>
constexpr std::string_view enum_name(E v) {
  return EnumInfo<E>::names[static_cast<std::size_t>(v)];
}

// Exact, case-sensitive match; the unknown-variant fault otherwise.
template <NamedEnum E>
Status parse_enum(std::string_view text, E& out) {
  const auto& names = EnumInfo<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      out = static_cast<E>(i);
      return {};
    }
  }
  return Error::unknown_variant(text, names);
}

namespace detail {
// The enumeration forms of the buffered context: a string, or an object with
// exactly one member whose value is null or {}. Gives the value name.
Status enum_text(const Value& v, std::string_view& name);
// The direct context: a string, or {"Name": null}. The name view is valid
// until the next reader call; `object_form` tells the caller to close.
Status enum_text(Reader& r, std::string_view& name, bool& object_form);
Status enum_close(Reader& r);
}  // namespace detail

template <NamedEnum E>
struct Codec<E> {
  static Status read(const Value& v, E& out) {
    std::string_view name;
    if (Status s = detail::enum_text(v, name); !s) return s;
    return parse_enum(name, out);
  }
  static Status read(Reader& r, E& out) {
    std::string_view name;
    bool object_form = false;
    if (Status s = detail::enum_text(r, name, object_form); !s) return s;
    if (Status s = parse_enum(name, out); !s) return r.here(s.take());
    if (object_form) return detail::enum_close(r);
    return {};
  }
  static void write(Writer& w, E v) { w.string(enum_name(v)); }
};

// ---------------------------------------------------------------------------
// Records

enum Presence : std::uint8_t { Required, Default };
enum Omit : std::uint8_t { Never, OmitEmpty };

template <class R>
struct Field {
  std::string_view key;
  Presence presence = Required;
  Omit omit = Never;
  Status (*read_value)(const Value&, R&) = nullptr;
  Status (*read_direct)(Reader&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  bool (*is_empty)(const R&) = nullptr;
};

template <class R>
struct RecordInfo;

template <class R>
concept Record = requires { RecordInfo<R>::fields; RecordInfo<R>::name; };

namespace detail {
template <class>
struct member_pointer;
template <class R, class T>
struct member_pointer<T R::*> {
  using record = R;
  using type = T;
};
template <class T>
concept HasEmpty = requires(const T& t) { t.empty(); };
}  // namespace detail

// A field stored in member M, read and written by Codec of its type.
template <auto M>
constexpr auto field(std::string_view key, Presence presence = Required, Omit omit = Never) {
  using R = typename detail::member_pointer<decltype(M)>::record;
  using T = typename detail::member_pointer<decltype(M)>::type;
  Field<R> f;
  f.key = key;
  f.presence = presence;
  f.omit = omit;
  f.read_value = [](const Value& v, R& r) -> Status { return Codec<T>::read(v, r.*M); };
  f.read_direct = [](Reader& rd, R& r) -> Status { return Codec<T>::read(rd, r.*M); };
  f.write = [](Writer& w, const R& r) { Codec<T>::write(w, r.*M); };
  if constexpr (detail::HasEmpty<T>) f.is_empty = [](const R& r) { return (r.*M).empty(); };
  return f;
}

// A field with its own functions (any of them may be null when that
// direction is never used).
template <class R>
constexpr Field<R> custom_field(std::string_view key, Presence presence, Status (*read_value)(const Value&, R&),
                                Status (*read_direct)(Reader&, R&), void (*write)(Writer&, const R&)) {
  Field<R> f;
  f.key = key;
  f.presence = presence;
  f.read_value = read_value;
  f.read_direct = read_direct;
  f.write = write;
  return f;
}

template <Record R>
constexpr bool is_variant() {
  if constexpr (requires { RecordInfo<R>::variant; }) return RecordInfo<R>::variant;
  else return false;
}

template <Record R>
std::string record_length_text() {
  return struct_length_text(RecordInfo<R>::name, RecordInfo<R>::fields.size(), is_variant<R>());
}

// Object-form content (buffered): members in document order. Reads into
// `out` as given: absent Default fields keep out's values, so a caller may
// preset defaults that differ from the member initialisers.
template <Record R>
Status read_fields(std::span<const Pair> members, R& out) {
  const auto& fields = RecordInfo<R>::fields;
  static_assert(fields.size() <= 64);
  std::uint64_t seen = 0;
  for (const Pair& m : members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != m.key) continue;
      if (seen & (std::uint64_t{1} << i)) return Error::duplicate_field(m.key);
      seen |= std::uint64_t{1} << i;
      if (Status s = fields[i].read_value(m.value, out); !s) return s;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].presence == Required && !(seen & (std::uint64_t{1} << i)))
      return Error::missing_field(fields[i].key);
  return {};
}

// Array-form content (buffered): elements in declaration order; `out` as
// for the object form.
template <Record R>
Status read_fields(std::span<const Value> elements, R& out) {
  const auto& fields = RecordInfo<R>::fields;
  std::size_t i = 0;
  for (; i < fields.size(); ++i) {
    if (i >= elements.size()) {
      for (std::size_t j = i; j < fields.size(); ++j)
        if (fields[j].presence == Required) return Error::invalid_length(j, record_length_text<R>());
      return {};
    }
    if (Status s = fields[i].read_value(elements[i], out); !s) return s;
  }
  if (elements.size() > fields.size())
    return Error::invalid_length(elements.size(), elements_in_sequence(fields.size()));
  return {};
}

// A record from a buffered value: object or array form.
template <Record R>
Status read_record(const Value& v, R& out) {
  out = R{};
  if (v.is_object()) return read_fields(v.members(), out);
  if (v.is_array()) return read_fields(v.items(), out);
  return Error::invalid_type(v.unexpected(), struct_text(RecordInfo<R>::name));
}

// A record directly from the document (frame bodies, files). Unknown keys
// are skipped without touching the nesting budget; surplus array elements
// are "trailing characters".
template <Record R>
Status read_record(Reader& r, R& out) {
  const auto& fields = RecordInfo<R>::fields;
  out = R{};
  int c0 = r.peek();
  if (c0 == '{') {
    if (Status s = r.begin_object(); !s) return s;
    Status inner = [&]() -> Status {
      Reader::Cursor c;
      std::uint64_t seen = 0;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (Status s = r.next_key(c, more, key); !s) return s;
        if (!more) break;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != key) ++i;
        if (i < fields.size() && (seen & (std::uint64_t{1} << i))) return Error::duplicate_field(key);
        if (Status s = r.colon(); !s) return s;
        if (i == fields.size()) {
          if (Status s = r.skip_value(); !s) return s;
          continue;
        }
        seen |= std::uint64_t{1} << i;
        if (Status s = fields[i].read_direct(r, out); !s) return s;
      }
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].presence == Required && !(seen & (std::uint64_t{1} << i)))
          return Error::missing_field(fields[i].key);
      return {};
    }();
    return r.finish_object(std::move(inner));
  }
  if (c0 == '[') {
    if (Status s = r.begin_array(); !s) return s;
    Status inner = [&]() -> Status {
      Reader::Cursor c;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        bool more = false;
        if (Status s = r.next_element(c, more); !s) return s;
        if (!more) {
          for (std::size_t j = i; j < fields.size(); ++j)
            if (fields[j].presence == Required) return Error::invalid_length(j, record_length_text<R>());
          return {};
        }
        if (Status s = fields[i].read_direct(r, out); !s) return s;
      }
      return {};
    }();
    return r.finish_array(std::move(inner));
  }
  return r.invalid_type(struct_text(RecordInfo<R>::name));
}

// Writes the fields (each preceded by its key) into an open object.
template <Record R>
void write_fields(Writer& w, const R& rec) {
  for (const auto& f : RecordInfo<R>::fields) {
    if (f.omit == OmitEmpty && f.is_empty && f.is_empty(rec)) continue;
    w.key(f.key);
    f.write(w, rec);
  }
}

// Writes the record as an object with every field in declaration order.
template <Record R>
void write_record(Writer& w, const R& rec) {
  w.begin_object();
  write_fields(w, rec);
  w.end_object();
}

template <Record R>
struct Codec<R> {
  static Status read(const Value& v, R& out) { return read_record(v, out); }
  static Status read(Reader& r, R& out) { return read_record(r, out); }
  static void write(Writer& w, const R& v) { write_record(w, v); }
};

// ---------------------------------------------------------------------------
// Internally tagged unions (Event by "type", Request and FileRequest by "op")

struct TagSpec {
  std::string_view tag_key;                   // "type", "op"
  std::string_view expected;                  // "internally tagged enum Event"
  std::span<const std::string_view> names;    // tag texts in declaration order
  bool catch_all = true;                      // unknown text -> index names.size()
};

// The first pass of a tagged union: the tag and the rest of the value,
// buffered (in the reader's arena), in document order.
struct Tagged {
  std::size_t index = 0;  // into TagSpec::names; names.size() for the catch-all
  bool array_form = false;
  std::span<const Pair> members;  // object form: every member but the tag
  std::span<const Value> elements;  // array form: the elements after the tag
};

// Reads the union's value directly from the document: an object whose tag
// member may stand anywhere (a second tag: duplicate field; no tag: missing
// field; a tag that is not a string: invalid type, expected "variant
// identifier"), or an array whose first element is the tag. Any other value:
// invalid type with spec.expected. Without a catch-all, an unknown tag text is
// the unknown-variant fault. Every buffered level counts against the budget.
Status read_tagged(Reader& r, const TagSpec& spec, Tagged& out);

// The second pass for a variant with fields (RecordInfo with variant = true).
template <Record R>
Status read_variant(const Tagged& t, R& out) {
  return t.array_form ? read_fields(t.elements, out) : read_fields(t.members, out);
}

// The second pass for a variant without fields: members are ignored; in the
// array form any element is "invalid length N, expected 0 elements in
// sequence".
Status read_unit_variant(const Tagged& t);

// The second pass for a whole union: builds alternative t.index of V (the
// catch-all being the alternative at names.size()). Alternatives with fields
// need a RecordInfo; empty ones are unit variants.
template <class V, std::size_t I = 0>
Status read_alternative(const Tagged& t, V& out) {
  if constexpr (I == std::variant_size_v<V>) {
    return Error::custom("tag out of range");
  } else {
    if (t.index != I) return read_alternative<V, I + 1>(t, out);
    using A = std::variant_alternative_t<I, V>;
    A a{};
    if constexpr (Record<A>) {
      if (Status s = read_variant(t, a); !s) return s;
    } else {
      static_assert(std::is_empty_v<A>, "an alternative with fields needs a RecordInfo");
      if (Status s = read_unit_variant(t); !s) return s;
    }
    out.template emplace<I>(std::move(a));
    return {};
  }
}

// Writes {"<tag_key>":"<tag>", fields...}.
template <Record R>
void write_variant(Writer& w, std::string_view tag_key, std::string_view tag, const R& rec) {
  w.begin_object();
  w.key(tag_key);
  w.string(tag);
  write_fields(w, rec);
  w.end_object();
}

}  // namespace tovra::json
