#pragma once
// The buffered JSON value: one value held as a tree, for the parts of a
// document that must be read whole before they can be interpreted (the
// content of an event or a request, whose tag may stand anywhere).
//
// Kinds: null, bool, unsigned 64-bit (an integer literal without minus sign
// that fits), signed 64-bit (a negative integer literal that fits), float
// (every other number: fraction, exponent, -0, or out of both ranges), text
// (escapes resolved), array, object (key/value pairs in document order; a
// key written twice gives two pairs).
//
// Ownership: a Value is a small handle into an Arena. Texts without escapes
// point into the document the value was read from; all other storage lives in
// the Arena. Keep both the document bytes and the Arena alive while any Value
// from them is used. Values are immutable once built.
//
// Thread: a built tree may be read from any thread; an Arena is not
// synchronised.
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "proto/json_error.h"

namespace tovra::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, Text, Array, Object };

struct Pair;

class Value {
 public:
  Value() = default;  // null

  static Value null() { return Value(); }
  static Value boolean(bool b) { Value v(Kind::Bool); v.u_.b = b; return v; }
  static Value unsigned_integer(std::uint64_t x) { Value v(Kind::Unsigned); v.u_.u = x; return v; }
  static Value signed_integer(std::int64_t x) { Value v(Kind::Signed); v.u_.i = x; return v; }
  static Value floating(double x) { Value v(Kind::Float); v.u_.f = x; return v; }
  // The text is borrowed (see Ownership above).
  static Value text(std::string_view s);
  static Value array(std::span<const Value> items);
  static Value object(std::span<const Pair> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors: valid only for the matching kind (asserted in debug builds).
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_float() const;
  std::string_view as_text() const;
  std::span<const Value> items() const;
  std::span<const Pair> members() const;

  // The first member with this key, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;

  // The found part that a fault about this value names.
  Unexpected unexpected() const;

 private:
  explicit Value(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Null;
  std::uint32_t size_ = 0;  // text bytes, items or members
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    const char* s;
    const Value* items;
    const Pair* members;
  } u_{};
};

// One member of an object. Named Pair (not Member) so that it never hides
// the protocol record tovra::Member inside namespace json.
struct Pair {
  std::string_view key;
  Value value;
};

// Storage of buffered values: a monotonic arena, freed all at once.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  std::pmr::memory_resource* resource() { return &pool_; }
  // Uninitialised storage for n objects of T (T trivially destructible).
  template <class T>
  T* allocate(std::size_t n) {
    return static_cast<T*>(pool_.allocate(n * sizeof(T), alignof(T)));
  }
  // Copies into the arena; the copy lives as long as the arena.
  std::string_view copy(std::string_view s);
  std::span<const Value> copy(std::span<const Value> items);
  std::span<const Pair> copy(std::span<const Pair> members);

 private:
  // The first block lives inside the Arena, so buffering a typical event
  // (a message, a typing notice) costs no heap allocation; larger contents
  // continue in growing heap blocks.
  alignas(std::max_align_t) std::byte initial_[2048];
  std::pmr::monotonic_buffer_resource pool_{initial_, sizeof initial_};
};

// Parses one whole JSON document (reading rules: one value, white space
// around it, nesting budget of 128, UTF-8 validated) into a tree stored in
// `arena`. The tree borrows `text`. Errors carry their place.
Status parse(std::string_view text, Arena& arena, Value& out);

}  // namespace tovra::json
