#include "proto/pretty_json_writer.h"

#include <cassert>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

#include "proto/json_writer.h"
#include "proto/text.h"

namespace tovra::json {

PrettyWriter::PrettyWriter(std::size_t reserve) { out_.reserve(reserve); }

void PrettyWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_in_container_) out_ += ',';
  first_in_container_ = false;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void PrettyWriter::open(char bracket) {
  before_value();
  out_ += bracket;
  ++depth_;
  first_in_container_ = true;
}

void PrettyWriter::close(char bracket) {
  assert(depth_ > 0 && !after_key_);
  --depth_;
  if (!first_in_container_) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  out_ += bracket;
  first_in_container_ = false;
}

void PrettyWriter::begin_object() { open('{'); }
void PrettyWriter::end_object() { close('}'); }
void PrettyWriter::begin_array() { open('['); }
void PrettyWriter::end_array() { close(']'); }

void PrettyWriter::key(std::string_view k) {
  before_value();
  Writer::append_string(out_, k);
  out_ += ": ";
  after_key_ = true;
}

void PrettyWriter::null() {
  before_value();
  out_ += "null";
}

void PrettyWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void PrettyWriter::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void PrettyWriter::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void PrettyWriter::single_float(float v) {
  assert(std::isfinite(v));
  before_value();
  char buf[32];
  // Shortest text that reads back as the same float, also for a reader that
  // takes the number as a double and then rounds it to float: for one value
  // (7.038531e-26) that double rounding misses, so more digits are written
  // until it holds.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (int precision = 9; precision <= 17; ++precision) {
    double back = 0;
    std::from_chars(buf, res.ptr, back);
    if (nearest_float(back) == v) break;
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
  }
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out_ += text;
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void PrettyWriter::string(std::string_view s) {
  before_value();
  Writer::append_string(out_, s);
}

float nearest_float(double d) {
  if (std::isnan(d) || std::fabs(d) <= FLT_MAX) return static_cast<float>(d);
  // Beyond FLT_MAX: values below the midpoint to the next power of two
  // (2^128 - 2^103) still round to FLT_MAX; the rest overflow.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  float magnitude = std::fabs(d) < overflow ? FLT_MAX : std::numeric_limits<float>::infinity();
  return std::signbit(d) ? -magnitude : magnitude;
}

std::string valid_utf8_or_replacement(std::string_view s) {
  if (text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (auto cp = text::decode_utf8(s, pos)) {
      text::append_utf8(out, *cp);
    } else {
      text::append_utf8(out, U'\uFFFD');
      ++pos;
    }
  }
  return out;
}

}  // namespace tovra::json
