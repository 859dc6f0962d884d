#pragma once
// The JSON reader: a pull reader over one document held in memory (a frame
// body or a whole file). It validates as it goes (syntax, UTF-8, escapes and
// surrogate pairs in every string, including skipped ones), keeps the nesting
// budget, classifies numbers, and places every fault at the line and column
// where it stopped.
//
// Containers: begin_object / next_key / colon ... / finish_object, and
// begin_array / next_element ... / finish_array, with a Cursor per open
// container. The record codec (json_codec.h) drives these; most code never
// touches the reader beyond handing it to a codec.
//
// Places follow one rule, so that texts agree everywhere: a fault about a
// scalar is placed just after the scalar; a fault about an array or object
// met where something else was expected is placed before its bracket; a fault
// raised after a container's content was read (missing field, invalid length,
// faults from buffered content) is placed after the reader has tried to close
// that container (finish_object/finish_array); syntax faults about the byte
// at hand include that byte.
//
// Ownership: the reader borrows the document; texts it returns are valid
// until the next call (key and string views may point into the document or
// into a scratch buffer). Buffered values go to the reader's own Arena and
// live as long as the reader.
//
// Thread: one reader per document, used by one thread at a time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/json_error.h"
#include "proto/json_value.h"

namespace tovra::json {

inline constexpr int kDepthBudget = 128;

// A number as the reader classified it.
struct Number {
  Kind kind = Kind::Unsigned;  // Unsigned, Signed or Float
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  Unexpected unexpected() const;
};

class Reader {
 public:
  // One open container: whether its first element/member is still to come.
  struct Cursor {
    bool first = true;
  };

  // Buffered values go to `arena` when given, else to the reader's own.
  explicit Reader(std::string_view document, Arena* arena = nullptr);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::string_view document() const { return doc_; }
  std::size_t offset() const { return pos_; }
  // Buffers a string: texts without escapes stay views into the document.
  std::string_view keep_text(std::string_view s);

  // Where the reader stands (after the last consumed byte).
  Position position() const;
  // Place of a fault about the next byte (that byte included).
  Position peek_position() const;

  // Skips white space and returns the next byte without consuming it, or -1
  // at the end of the document.
  int peek();

  // --- whole document ---
  // After the top value: only white space may follow ("trailing characters").
  Status finish();

  // --- containers ---
  // Consume '{' / '[' (the next byte must be it) and take one level of the
  // nesting budget ("recursion limit exceeded" when it would reach zero).
  Status begin_object();
  Status begin_array();
  // Next member key: `more` false at '}' (not consumed). The key view is
  // valid until the next call. The ':' is consumed by colon().
  Status next_key(Cursor& c, bool& more, std::string_view& key);
  Status colon();
  // Next element: `more` false at ']' (not consumed); otherwise the reader
  // stands before the element's value.
  Status next_element(Cursor& c, bool& more);
  // Closes the container begun last and returns its level to the budget.
  // With `inner` ok: expects the closing bracket. With `inner` failed: tries
  // to close as a streaming reader would (white space, then a closing bracket
  // is consumed when it stands next; in an array a ',' too), gives a
  // place-less fault the position reached and returns it.
  Status finish_object(Status inner);
  Status finish_array(Status inner);

  // --- scalars (each fails with invalid_type(expected) on another kind) ---
  Status read_null();
  Status read_bool(bool& out, std::string_view expected = "a boolean");
  Status read_number(Number& out, std::string_view expected);
  // Escapes resolved; the view is valid until the next call.
  Status read_string(std::string_view& out, std::string_view expected = "a string");
  // True (and "null" consumed) when the next value is null.
  Status take_null(bool& was_null);

  // The invalid-type fault for the next value: scalars are consumed (a
  // syntax fault inside one wins) and the fault placed after them; '[' and
  // '{' are not consumed and the fault is placed before them.
  Error invalid_type(std::string_view expected);
  // A fault placed where the reader stands.
  Error here(Error e) const;

  // --- whole values ---
  // Passes over the next value of any depth without recursion and without
  // touching the nesting budget; syntax is still checked throughout.
  Status skip_value();
  // Buffers the next value into the reader's arena; every container takes a
  // level of the budget.
  Status read_value(Value& out);
  Arena& arena() { return *arena_; }

  int remaining_depth() const { return depth_; }

 private:
  Error syntax_here(std::string_view what) const;
  Error syntax_peek(std::string_view what) const;
  Position position_of(std::size_t index) const;
  Status parse_number(Number& out);
  template <bool Keep>
  Status parse_string(std::string_view& out);
  Status parse_escape(std::size_t& i, bool keep);
  Status expect_ident(std::string_view rest);
  Status enter();
  bool in_scratch(std::string_view s) const;

  std::string_view doc_;
  std::size_t pos_ = 0;
  int depth_ = kDepthBudget;
  std::string scratch_;
  Arena own_arena_;
  Arena* arena_;
  // Children of the containers being buffered, copied to the arena on close.
  std::vector<Value> values_;
  std::vector<Pair> members_;
};

}  // namespace tovra::json
