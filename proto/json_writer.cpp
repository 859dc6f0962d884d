/*
 * Appends JSON to one string, using a single flag instead of a stack to place commas. The flag is
 * set after a complete value and cleared after an opening bracket or a key. A closed container
 * counts as a complete value of its parent, which is why no nesting needs to be remembered.
 */
#include "proto/json_writer.h"

#include <array>
#include <charconv>

#include "proto/base64.h"

namespace tovra::json {
namespace {

// 0 = write as is; otherwise the letter of a two-character escape, or 'u'.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> t{};
  // This fill must come first: the short forms below overwrite five of these entries.
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscapes = make_escapes();

}  // namespace

Writer::Writer(std::size_t reserve) { out_.reserve(reserve); }

void Writer::comma() {
  // Example: begin_object, key a, 1, key b gives {"a":1,"b": because only the second key finds the
  // flag set.
  if (need_comma_) out_ += ',';
}

void Writer::begin_object() {
  comma();
  out_ += '{';
  need_comma_ = false;
}

void Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  comma();
  append_string(out_, k);
  out_ += ':';
  need_comma_ = false;
}

void Writer::begin_array() {
  comma();
  out_ += '[';
  need_comma_ = false;
}

void Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void Writer::null() {
  comma();
  out_ += "null";
  need_comma_ = true;
}

void Writer::boolean(bool b) {
  comma();
  out_ += b ? "true" : "false";
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t v) {
  comma();
  // The largest value has 20 digits, so to_chars cannot run out of room and its error code is not
  // examined.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::signed_integer(std::int64_t v) {
  comma();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  need_comma_ = true;
}

void Writer::string(std::string_view s) {
  comma();
  append_string(out_, s);
  need_comma_ = true;
}

void Writer::bytes(std::span<const std::uint8_t> b) {
  comma();
  out_ += '"';
  // The Base64 alphabet has no character that JSON escapes, so append_string is not needed.
  out_ += base64::encode(b);
  out_ += '"';
  need_comma_ = true;
}

void Writer::append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    char e = kEscapes[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    // Copies everything since the last escape in one go. For a"b the quote at i = 1 flushes a and
    // sets run to 2; the append after the loop adds b.
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (e == 'u') {
      auto c = static_cast<unsigned char>(s[i]);
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(u, 6);
    } else {
      out += '\\';
      out += e;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

}  // namespace tovra::json
