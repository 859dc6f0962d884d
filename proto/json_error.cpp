/*
 * Turns a fault met while reading JSON into one line of English and keeps enough about it to
 * shorten it later. A reader wraps the value it met in an Unexpected and passes it to an Error
 * factory, which words the whole description at once, so the borrowed text is not needed
 * afterwards. invalid_type, invalid_value and unknown_variant also record the byte range of a
 * received string, which text_for_log uses to cut that string while leaving the expected part
 * whole. The place stays apart from the description and is joined on when the text is asked for.
 */
#include "proto/json_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace tovra::json {
namespace {

// Received strings are shown between double quotes with quotes, backslashes
// and control characters escaped, so a fault text stays on one line.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
}

}  // namespace

Unexpected Unexpected::boolean(bool b) {
  Unexpected u(Kind::Bool);
  u.b_ = b;
  return u;
}
Unexpected Unexpected::unsigned_integer(std::uint64_t v) {
  Unexpected u(Kind::Unsigned);
  u.u_ = v;
  return u;
}
Unexpected Unexpected::signed_integer(std::int64_t v) {
  Unexpected u(Kind::Signed);
  u.i_ = v;
  return u;
}
Unexpected Unexpected::floating(double v) {
  Unexpected u(Kind::Float);
  u.f_ = v;
  return u;
}
Unexpected Unexpected::string(std::string_view text) {
  Unexpected u(Kind::String);
  u.s_ = text;
  return u;
}

std::string Unexpected::describe() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return b_ ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return fmt::format("integer `{}`", u_);
    case Kind::Signed: return fmt::format("integer `{}`", i_);
    // format_float gives finite values a fraction or an exponent, so 1.0 is not shown like the
    // integer 1.
    case Kind::Float: return fmt::format("floating point `{}`", format_float(f_));
    case Kind::String: {
      std::string out = "string ";
      append_quoted(out, s_);
      return out;
    }
    case Kind::Seq: return "sequence";
    case Kind::Map: return "map";
  }
  return {};
}

Error Error::missing_field(std::string_view key) {
  return Error(ErrorKind::MissingField, fmt::format("missing field `{}`", key));
}

Error Error::duplicate_field(std::string_view key) {
  return Error(ErrorKind::DuplicateField, fmt::format("duplicate field `{}`", key));
}

namespace {
// Builds "<head>{found}, expected {expected}" and remembers where a quoted
// received string sits, for text_for_log.
std::string with_found(std::string_view head, const Unexpected& found, std::string_view expected,
                       std::size_t& quote_begin, std::size_t& quote_len) {
  std::string out(head);
  std::string f = found.describe();
  if (found.kind() == Unexpected::Kind::String) {
    // 8 is the length of `string ` plus the opening quote and 9 adds the closing one, so both
    // depend on the wording in describe(). For the received text ab after the 14-byte head
    // `invalid type: `, the range begins at 22 and is 2 long. The length counts escaped bytes: a
    // newline counts as two.
    quote_begin = out.size() + 8;  // after `string "`
    quote_len = f.size() - 9;
  }
  out += f;
  out += ", expected ";
  out += expected;
  return out;
}
}  // namespace

Error Error::invalid_type(const Unexpected& found, std::string_view expected) {
  // Starts with an empty description because with_found writes the range into this object's fields
  // while it builds the text.
  Error e(ErrorKind::InvalidType, {});
  e.description_ = with_found("invalid type: ", found, expected, e.quote_begin_, e.quote_len_);
  return e;
}

Error Error::invalid_value(const Unexpected& found, std::string_view expected) {
  Error e(ErrorKind::InvalidValue, {});
  e.description_ = with_found("invalid value: ", found, expected, e.quote_begin_, e.quote_len_);
  return e;
}

Error Error::invalid_length(std::uint64_t count, std::string_view expected) {
  return Error(ErrorKind::InvalidLength, fmt::format("invalid length {}, expected {}", count, expected));
}

Error Error::unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  Error e(ErrorKind::UnknownVariant, "unknown variant `");
  // Taken before the text is added, so the range begins right after the 17-byte head. The text
  // goes in unescaped, so its own size is the range length.
  e.quote_begin_ = e.description_.size();
  e.quote_len_ = text.size();
  e.description_ += text;
  e.description_ += "`, expected ";
  e.description_ += names_text(names);
  return e;
}

// No place is set here; Reader::finish_object or finish_array gives one to a fault that reaches it
// unplaced.
Error Error::custom(std::string description) { return Error(ErrorKind::Custom, std::move(description)); }

Error Error::syntax(std::string description, Position at) {
  Error e(ErrorKind::Syntax, std::move(description));
  e.position_ = at;
  return e;
}

std::string Error::text() const {
  if (!has_position()) return description_;
  return fmt::format("{} at line {} column {}", description_, position_.line, position_.column);
}

std::string Error::text_for_log(std::size_t cap) const {
  // A fault with no quoted string has length 0 and leaves here too. The cap limits the quoted part
  // alone, so the whole line can be longer than cap.
  if (quote_len_ <= cap) return text();
  // Cut on a UTF-8 boundary so the log line stays valid text.
  std::size_t keep = cap;
  while (keep > 0 && (static_cast<unsigned char>(description_[quote_begin_ + keep]) & 0xC0) == 0x80) --keep;
  // With cap 4 and a quoted string starting abcé, offset 4 is the second byte of é, so keep has
  // dropped to 3 and the log shows abc... before the closing quote.
  std::string d = description_.substr(0, quote_begin_ + keep);
  d += "...";
  d += description_.substr(quote_begin_ + quote_len_);
  if (!has_position()) return d;
  return fmt::format("{} at line {} column {}", d, position_.line, position_.column);
}

std::string struct_text(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_text(std::string_view name, std::size_t fields, bool variant) {
  return fmt::format("struct {}{} with {} element{}", variant ? "variant " : "", name, fields,
                     fields == 1 ? "" : "s");
}

std::string elements_in_sequence(std::size_t n) {
  return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

std::string names_text(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
      }
      return out;
    }
  }
}

std::string format_float(double v) {
  // NaN and the infinities leave early because their to_chars text has no exponent to split at.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of -0.0, which v < 0 would miss. From here on v is a magnitude.
  if (std::signbit(v)) {
    out += '-';
    v = -v;
  }
  if (v == 0) return out + "0.0";
  // Shortest round-trip digits, then laid out: plain decimal for magnitudes
  // from 1e-5 up to 1e16, scientific ("1.5e20", "1e-7") beyond.
  char buf[64];
  // 1234.5 is written as 1.2345e+03, which gives the digits 12345 and exp10 3.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  int length = static_cast<int>(digits.size());
  // For 1234.5 length is 5, so k is -1 and kk is 4.
  int k = exp10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // Whole numbers: 100 has the digit 1, k 2 and kk 3, giving 100.0. 1e16 has kk 17 and takes the
  // scientific form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // k is negative here, so the point falls inside the digits: 12345 with kk 4 becomes 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has the digit 1 and kk -2, so two zeros follow the point. 1e-5 has kk -4 and still
    // fits; 1e-6 has kk -5 and does not.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A lone digit takes no point, as in 1e20. kk - 1 equals exp10 again.
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace tovra::json
