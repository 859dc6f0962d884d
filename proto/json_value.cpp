/*
 * Builds and reads the nodes of a buffered JSON tree, where each node is a kind, a 32-bit size and
 * one union slot. Containers are made bottom-up: the finished children are copied into an Arena as
 * one contiguous block, and array or object then keeps just the pointer and count of that block.
 * Readers look at the kind first, since it alone tells which union member was set.
 */
#include "proto/json_value.h"

#include <cassert>
#include <cstring>
#include <limits>

namespace tovra::json {

Value Value::text(std::string_view s) {
  // The length is narrowed to 32 bits below, so a longer text would silently lose its upper bits.
  assert(s.size() <= std::numeric_limits<std::uint32_t>::max());
  Value v(Kind::Text);
  v.u_.s = s.data();
  v.size_ = static_cast<std::uint32_t>(s.size());
  return v;
}

Value Value::array(std::span<const Value> items) {
  Value v(Kind::Array);
  v.u_.items = items.data();
  v.size_ = static_cast<std::uint32_t>(items.size());
  return v;
}

Value Value::object(std::span<const Pair> members) {
  Value v(Kind::Object);
  v.u_.members = members.data();
  v.size_ = static_cast<std::uint32_t>(members.size());
  return v;
}

bool Value::as_bool() const {
  assert(kind_ == Kind::Bool);
  return u_.b;
}
// Integers are not converted between kinds: a value made by unsigned_integer(5) fails the
// assertion in as_signed, although 5 would fit there.
std::uint64_t Value::as_unsigned() const {
  assert(kind_ == Kind::Unsigned);
  return u_.u;
}
std::int64_t Value::as_signed() const {
  assert(kind_ == Kind::Signed);
  return u_.i;
}
double Value::as_float() const {
  assert(kind_ == Kind::Float);
  return u_.f;
}
std::string_view Value::as_text() const {
  assert(kind_ == Kind::Text);
  return {u_.s, size_};
}
std::span<const Value> Value::items() const {
  assert(kind_ == Kind::Array);
  return {u_.items, size_};
}
std::span<const Pair> Value::members() const {
  assert(kind_ == Kind::Object);
  return {u_.members, size_};
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // Scans in document order, so a repeated key gives its earliest value: {"a":1,"a":2} yields 1
  // for "a".
  for (const Pair& m : members())
    if (m.key == key) return &m.value;
  return nullptr;
}

Unexpected Value::unexpected() const {
  switch (kind_) {
    case Kind::Null: return Unexpected::null();
    case Kind::Bool: return Unexpected::boolean(u_.b);
    case Kind::Unsigned: return Unexpected::unsigned_integer(u_.u);
    case Kind::Signed: return Unexpected::signed_integer(u_.i);
    case Kind::Float: return Unexpected::floating(u_.f);
    case Kind::Text: return Unexpected::string(as_text());
    case Kind::Array: return Unexpected::sequence();
    case Kind::Object: return Unexpected::map();
  }
  return Unexpected::null();
}

std::string_view Arena::copy(std::string_view s) {
  if (s.empty()) return {};
  char* p = allocate<char>(s.size());
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

std::span<const Value> Arena::copy(std::span<const Value> items) {
  if (items.empty()) return {};
  Value* p = allocate<Value>(items.size());
  // A shallow copy: nested items, members and texts are still pointed to where they were, so they
  // must already be in storage that lives long enough.
  std::memcpy(static_cast<void*>(p), items.data(), items.size_bytes());
  return {p, items.size()};
}

std::span<const Pair> Arena::copy(std::span<const Pair> members) {
  if (members.empty()) return {};
  Pair* p = allocate<Pair>(members.size());
  std::memcpy(static_cast<void*>(p), members.data(), members.size_bytes());
  return {p, members.size()};
}

}  // namespace tovra::json
