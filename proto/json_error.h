#pragma once
// The fault of the JSON core: one description plus, for most faults, the
// place in the document where the reader stopped. Every reader of the
// protocol (client and server, direct and buffered) reports through it, so
// the texts are the same everywhere:
//
//   missing field `{key}`
//   duplicate field `{key}`
//   invalid type: {found}, expected {expected}
//   invalid value: {found}, expected {expected}
//   invalid length {count}, expected {expected}
//   unknown variant `{text}`, expected {names}
//
// followed, when the fault has a place, by " at line {line} column {column}"
// (line from 1, column = bytes consumed on that line).
//
// Thread: values; no shared state.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tovra::json {

// Where the reader stood. line == 0 means "no place".
struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  bool operator==(const Position&) const = default;
};

// The "found part" of a fault: the JSON value that was met.
class Unexpected {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };

  static Unexpected null() { return Unexpected(Kind::Null); }
  static Unexpected boolean(bool b);
  static Unexpected unsigned_integer(std::uint64_t v);
  static Unexpected signed_integer(std::int64_t v);
  static Unexpected floating(double v);
  // The text is borrowed; keep it alive while the Unexpected is used.
  static Unexpected string(std::string_view text);
  static Unexpected sequence() { return Unexpected(Kind::Seq); }
  static Unexpected map() { return Unexpected(Kind::Map); }

  Kind kind() const { return kind_; }
  // "null", "boolean `true`", "integer `-1`", "floating point `1.0`",
  // "string \"a\\\"b\"", "sequence", "map".
  std::string describe() const;

 private:
  explicit Unexpected(Kind k) : kind_(k) {}
  Kind kind_;
  bool b_ = false;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double f_ = 0;
  std::string_view s_;
};

// Which template made the fault; lets callers tell faults apart without
// parsing texts.
enum class ErrorKind : std::uint8_t {
  Syntax,          // malformed JSON, trailing characters, nesting too deep
  MissingField,
  DuplicateField,
  InvalidType,
  InvalidValue,
  InvalidLength,
  UnknownVariant,
  Custom,          // any other description (e.g. a Base64 decoder's message)
};

class Error {
 public:
  static Error missing_field(std::string_view key);
  static Error duplicate_field(std::string_view key);
  static Error invalid_type(const Unexpected& found, std::string_view expected);
  static Error invalid_value(const Unexpected& found, std::string_view expected);
  static Error invalid_length(std::uint64_t count, std::string_view expected);
  // names in declaration order; the list is worded by names_text().
  static Error unknown_variant(std::string_view text, std::span<const std::string_view> names);
  static Error custom(std::string description);
  // A syntax fault always has a place.
  static Error syntax(std::string description, Position at);

  ErrorKind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  bool has_position() const { return position_.line != 0; }
  Position position() const { return position_; }

  // Gives the fault a place unless it already has one (a fault keeps the
  // place where it was first placed).
  void place(Position at) {
    if (!has_position()) position_ = at;
  }

  // "{description}" or "{description} at line {line} column {column}".
  std::string text() const;
  // As text(), with a quoted received string cut to at most `cap` bytes
  // (on a UTF-8 boundary, "..." appended): for log lines.
  std::string text_for_log(std::size_t cap = 200) const;

 private:
  Error(ErrorKind k, std::string d) : kind_(k), description_(std::move(d)) {}
  ErrorKind kind_;
  std::string description_;
  Position position_;
  // The received string quoted inside description_ (byte range), if any.
  std::size_t quote_begin_ = 0;
  std::size_t quote_len_ = 0;
};

// Outcome of one reading step: ok, or the fault. Success costs one null
// pointer, so hot paths return it freely.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error e) : error_(std::make_unique<Error>(std::move(e))) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  Error& error() { return *error_; }
  const Error& error() const { return *error_; }
  // Moves the fault out (the Status must have failed).
  Error take() { return std::move(*error_); }

 private:
  std::unique_ptr<Error> error_;
};

// Expected parts shared by the record readers.
// "struct {name}"
std::string struct_text(std::string_view name);
// "struct {name} with {n} elements" ("element" when n == 1). A variant's
// name is written as "Event::Hello" and gives "struct variant Event::Hello
// with 3 elements" when `variant` is true.
std::string struct_length_text(std::string_view name, std::size_t fields, bool variant = false);
// "{n} elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);
// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for three or more,
// "`a`" for one, "there are no variants" for none.
std::string names_text(std::span<const std::string_view> names);

// Shortest decimal form that reads back as the same double, laid out as the
// found part shows floats: "1.0", "-0.0", "100.0", "0.001", "1e20",
// "1.8446744073709552e19", "1e-7".
std::string format_float(double v);

}  // namespace tovra::json
