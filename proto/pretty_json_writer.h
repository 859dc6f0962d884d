#pragma once
// An indented JSON writer for the files people may open: two spaces per
// level, ": " between key and value, each member and each array element on
// its own line, empty arrays and objects as [] and {}, no newline after the
// last bracket. Texts use the same escapes as the compact writer
// (json_writer.h). Floats are written in their shortest exact decimal form,
// keeping ".0" on whole numbers ("-50.0", "0.7", "1.0").
//
// Writing never fails. The caller pairs begin/end calls and passes valid
// UTF-8 (json::valid_utf8_or_replacement helps where it cannot promise it).
// Thread: one writer per document.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::json {

class PrettyWriter {
 public:
  explicit PrettyWriter(std::size_t reserve = 128);

  void begin_object();
  void end_object();
  // Writes a member key and ": "; the value follows with a value call.
  void key(std::string_view k);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  // Must be finite (callers decide what a non-finite value becomes).
  void single_float(float v);
  void string(std::string_view s);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // Before a value or key: the comma after the previous sibling, then a
  // line break and the indent; nothing right after a key.
  void before_value();
  void open(char bracket);
  void close(char bracket);

  std::string out_;
  int depth_ = 0;
  bool after_key_ = false;
  bool first_in_container_ = true;
};

// The float nearest to `d` (round to nearest even), an infinity of its sign
// beyond the float range, NaN for NaN. Spelled out because converting an
// out-of-range double with a cast is undefined behaviour.
float nearest_float(double d);

// The text itself when it is valid UTF-8; otherwise a copy in which each
// invalid sequence is replaced by U+FFFD.
std::string valid_utf8_or_replacement(std::string_view s);

}  // namespace tovra::json
