#pragma once
// The compact JSON writer shared by every record of both sides: no white
// space, keys in the order they are written, integers in plain decimal,
// texts with exactly these escapes: \" \\ \b \t \n \f \r, \u00xx (lower-case
// hex) for the other bytes below 0x20; "/", 0x7F and non-ASCII bytes are
// written as they are. Commas are placed by the writer.
//
// Writing never fails. The caller is trusted to pass valid UTF-8 and to
// pair begin/end calls (asserted in debug builds).
//
// Thread: one writer per document.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovra::json {

class Writer {
 public:
  // Starts with room for `reserve` bytes (most requests fit in 128).
  explicit Writer(std::size_t reserve = 128);

  void begin_object();
  void end_object();
  // Writes a member key and the ':'; the value follows with a value call.
  void key(std::string_view k);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void string(std::string_view s);
  // URL-safe Base64 without padding, as a string.
  void bytes(std::span<const std::uint8_t> b);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // Appends s as a quoted JSON string with the escapes above.
  static void append_string(std::string& out, std::string_view s);

 private:
  void comma();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace tovra::json
