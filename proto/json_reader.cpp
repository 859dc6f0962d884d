/*
 * Reads JSON in one forward pass, either into a Value tree or step by step for a caller that knows
 * the shape it wants. The steps share the cursor pos_: peek skips whitespace and shows the next
 * byte, and the caller consumes what it recognises. A container runs from its begin call through
 * next_key and colon, or next_element, before each value, to its finish call. That last call must
 * follow a failed body too, since it restores the nesting budget and places the fault. Escaped
 * strings are decoded into scratch_, which the next one overwrites.
 */
#include "proto/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "proto/text.h"

namespace tovra::json {
namespace {

// Syntax fault texts (the reader's own wording).
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidUtf8 = "invalid unicode code point";
constexpr std::string_view kControl = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kLoneLeading = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailing = "lone trailing surrogate in hex escape";
constexpr std::string_view kHexEnd = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailing = "trailing characters";
constexpr std::string_view kRecursion = "recursion limit exceeded";

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the fast scan of a string: '"', '\\', controls, non-ASCII.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  // 0x7F is not marked, so a string may hold it raw.
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}
constexpr auto kSpecial = make_special();

}  // namespace

Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::Unsigned: return Unexpected::unsigned_integer(u);
    case Kind::Signed: return Unexpected::signed_integer(i);
    default: return Unexpected::floating(f);
  }
}

// Without a caller's arena, kept text goes into the reader's own and lasts no longer than the
// Reader. The document is held as a view and must outlive the reader and the strings taken from
// it.
Reader::Reader(std::string_view document, Arena* arena)
    : doc_(document), arena_(arena ? arena : &own_arena_) {}

Position Reader::position_of(std::size_t index) const {
  index = std::min(index, doc_.size());
  std::string_view before = doc_.substr(0, index);
  auto lines = static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t nl = before.rfind('\n');
  std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  return Position{lines + 1, index - line_start};
}

Position Reader::position() const { return position_of(pos_); }
// For faults raised while the offending byte is still unread: the added one makes the column count
// that byte, as position() does once it is consumed. The x in the example above gets column 3. At
// the end of the document the clamp makes both places equal.
Position Reader::peek_position() const { return position_of(pos_ + 1); }

Error Reader::syntax_here(std::string_view what) const { return Error::syntax(std::string(what), position()); }
Error Reader::syntax_peek(std::string_view what) const {
  return Error::syntax(std::string(what), peek_position());
}

Error Reader::here(Error e) const {
  e.place(position());
  return e;
}

// Whitespace is consumed but the byte returned is not, so a second call gives the same answer. The
// byte is widened as unsigned; otherwise 0xFF could read as -1, the mark for the end.
int Reader::peek() {
  while (pos_ < doc_.size() && is_ws(doc_[pos_])) ++pos_;
  return pos_ < doc_.size() ? static_cast<unsigned char>(doc_[pos_]) : -1;
}

Status Reader::finish() {
  if (peek() != -1) return syntax_peek(kTrailing);
  return {};
}

// The caller must have seen the bracket, because one byte is consumed here without a check. With
// depth_ at 1 the container is refused and its bracket stays unread. The matching increment is in
// finish_object and finish_array.
Status Reader::enter() {
  if (--depth_ == 0) return syntax_peek(kRecursion);
  ++pos_;
  return {};
}

Status Reader::begin_object() { return enter(); }
Status Reader::begin_array() { return enter(); }

// The closing brace is left unread for finish_object. key may be a view of scratch_, so use or
// keep it before reading the member's value.
Status Reader::next_key(Cursor& c, bool& more, std::string_view& key) {
  int b = peek();
  if (b == '}') {
    more = false;
    return {};
  }
  // A comma counts as a separator only after a first member. In {, it stays unread and ends in the
  // fault for a key that is not a string.
  if (b == ',' && !c.first) {
    ++pos_;
    b = peek();
  } else if (b == -1) {
    return syntax_peek(kEofObject);
  } else if (!c.first) {
    return syntax_peek(kObjectCommaOrEnd);
  }
  c.first = false;
  if (b == '"') {
    more = true;
    return parse_string<true>(key);
  }
  // A brace in first position has already returned above, so this one follows a comma.
  if (b == '}') return syntax_peek(kTrailingComma);
  if (b == -1) return syntax_peek(kEofValue);
  return syntax_peek(kKeyMustBeString);
}

Status Reader::colon() {
  int b = peek();
  if (b == ':') {
    ++pos_;
    return {};
  }
  if (b == -1) return syntax_peek(kEofObject);
  return syntax_peek(kExpectedColon);
}

// The closing bracket is left for finish_array. When more is true, pos_ stands on the element's
// first byte, which is not yet judged: in [, the comma is left for the value reader to reject.
Status Reader::next_element(Cursor& c, bool& more) {
  int b = peek();
  if (b == ']') {
    more = false;
    return {};
  }
  if (b == ',' && !c.first) {
    ++pos_;
    b = peek();
  } else if (b == -1) {
    return syntax_peek(kEofList);
  } else if (!c.first) {
    return syntax_peek(kListCommaOrEnd);
  }
  c.first = false;
  if (b == ']') return syntax_peek(kTrailingComma);
  if (b == -1) return syntax_peek(kEofValue);
  more = true;
  return {};
}

Status Reader::finish_object(Status inner) {
  ++depth_;
  int b = peek();
  // A failed body keeps its own fault, whatever follows it. The brace is consumed first so that a
  // fault made without a place, such as a missing field, lands just past the object: column 7 for
  // {"a":1}.
  if (!inner) {
    if (b == '}') ++pos_;
    inner.error().place(position());
    return inner;
  }
  if (b == '}') {
    ++pos_;
    return {};
  }
  if (b == ',') return syntax_peek(kTrailingComma);
  if (b == -1) return syntax_peek(kEofObject);
  return syntax_peek(kTrailing);
}

Status Reader::finish_array(Status inner) {
  ++depth_;
  int b = peek();
  if (b == ']') {
    ++pos_;
    if (!inner) inner.error().place(position());
    return inner;
  }
  // A body may stop before the array ends. With two elements taken, [1,2,3] gives trailing
  // characters and [1,2,] gives trailing comma. The result is held back because a fault from the
  // body takes precedence.
  Status end;
  if (b == ',') {
    ++pos_;
    end = peek() == ']' ? syntax_peek(kTrailingComma) : syntax_peek(kTrailing);
  } else if (b == -1) {
    end = syntax_peek(kEofList);
  } else {
    end = syntax_peek(kTrailing);
  }
  if (!inner) {
    inner.error().place(position());
    return inner;
  }
  return end;
}

// The caller has already consumed the first letter. Each byte is consumed before it is compared,
// so the column counts the wrong one. What follows the word is not looked at: in nullx the x is
// left for the next step.
Status Reader::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= doc_.size()) return syntax_here(kEofValue);
    if (doc_[pos_++] != want) return syntax_here(kExpectedIdent);
  }
  return {};
}

Status Reader::read_null() {
  if (peek() != 'n') return invalid_type("unit");
  ++pos_;
  return expect_ident("ull");
}

// Success with was_null false means the value is still unread and the caller must read it.
Status Reader::take_null(bool& was_null) {
  was_null = false;
  if (peek() != 'n') return {};
  ++pos_;
  if (Status s = expect_ident("ull"); !s) return s;
  was_null = true;
  return {};
}

Status Reader::read_bool(bool& out, std::string_view expected) {
  int b = peek();
  if (b == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so out means something only when the Status is
    // ok.
    out = true;
    return expect_ident("rue");
  }
  if (b == 'f') {
    ++pos_;
    out = false;
    return expect_ident("alse");
  }
  return invalid_type(expected);
}

Status Reader::read_number(Number& out, std::string_view expected) {
  int b = peek();
  if (b == '-' || (b >= '0' && b <= '9')) return parse_number(out);
  return invalid_type(expected);
}

Status Reader::read_string(std::string_view& out, std::string_view expected) {
  if (peek() != '"') return invalid_type(expected);
  return parse_string<true>(out);
}

// Reads a scalar to its end before reporting it. A malformed one yields its syntax fault instead,
// and a well-formed one is placed after its last byte: "abc" at the start of a document is placed
// at column 5.
Error Reader::invalid_type(std::string_view expected) {
  int b = peek();
  switch (b) {
    case -1: return syntax_peek(kEofValue);
    case 'n':
      ++pos_;
      if (Status s = expect_ident("ull"); !s) return s.take();
      return here(Error::invalid_type(Unexpected::null(), expected));
    case 't':
    case 'f': {
      ++pos_;
      if (Status s = expect_ident(b == 't' ? "rue" : "alse"); !s) return s.take();
      return here(Error::invalid_type(Unexpected::boolean(b == 't'), expected));
    }
    case '"': {
      std::string_view text;
      if (Status s = parse_string<true>(text); !s) return s.take();
      // text may point into scratch_; the Error has copied it into its description before this
      // returns.
      return here(Error::invalid_type(Unexpected::string(text), expected));
    }
    // Containers are named without being read, so pos_ stays on the bracket and the column does
    // not count it.
    case '[': return here(Error::invalid_type(Unexpected::sequence(), expected));
    case '{': return here(Error::invalid_type(Unexpected::map(), expected));
    default:
      if (b == '-' || (b >= '0' && b <= '9')) {
        Number n;
        if (Status s = parse_number(n); !s) return s.take();
        return here(Error::invalid_type(n.unexpected(), expected));
      }
      return syntax_peek(kExpectedValue);
  }
}

// pos_ must stand on a minus or a digit, which callers check with peek(). The token is scanned by
// JSON's own grammar and integers are summed on the way; other forms are then converted from the
// same bytes by from_chars.
Status Reader::parse_number(Number& out) {
  const std::size_t start = pos_;
  const bool neg = doc_[pos_] == '-';
  if (neg) ++pos_;
  if (pos_ >= doc_.size()) return syntax_here(kInvalidNumber);
  char c = doc_[pos_++];
  std::uint64_t mag = 0;
  bool overflow = false;
  if (c == '0') {
    // JSON allows no leading zeros: 01 is a fault, while 0 and 0.1 pass.
    if (pos_ < doc_.size() && is_digit(doc_[pos_])) return syntax_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    mag = static_cast<std::uint64_t>(c - '0');
    while (pos_ < doc_.size() && is_digit(doc_[pos_])) {
      auto d = static_cast<std::uint64_t>(doc_[pos_] - '0');
      // Asks whether mag * 10 + d would pass UINT64_MAX without computing it. For
      // 18446744073709551615 the last digit 5 gives the limit 1844674407370955161, equal to mag,
      // and fits; a 6 lowers the limit by one and sets overflow. The scan still runs to the last
      // digit, and the number becomes floating point.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      else mag = mag * 10 + d;
      ++pos_;
    }
  } else {
    return syntax_here(kInvalidNumber);
  }
  bool is_float = overflow;
  long exp_value = 0;  // for the range estimate of floats
  if (pos_ < doc_.size() && doc_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= doc_.size()) return syntax_peek(kEofValue);
    if (!is_digit(doc_[pos_])) return syntax_peek(kInvalidNumber);
    while (pos_ < doc_.size() && is_digit(doc_[pos_])) ++pos_;
  }
  if (pos_ < doc_.size() && (doc_[pos_] == 'e' || doc_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool eneg = false;
    if (pos_ < doc_.size() && (doc_[pos_] == '+' || doc_[pos_] == '-')) eneg = doc_[pos_++] == '-';
    if (pos_ >= doc_.size()) return syntax_here(kEofValue);
    if (!is_digit(doc_[pos_++])) return syntax_here(kInvalidNumber);
    exp_value = doc_[pos_ - 1] - '0';
    while (pos_ < doc_.size() && is_digit(doc_[pos_])) {
      // Growth stops at six digits, so exp_value stays at or below 999999 and cannot overflow
      // however long the exponent is.
      if (exp_value < 100000) exp_value = exp_value * 10 + (doc_[pos_] - '0');
      ++pos_;
    }
    if (eneg) exp_value = -exp_value;
  }
  if (!is_float) {
    if (!neg) {
      out.kind = Kind::Unsigned;
      out.u = mag;
      return {};
    }
    // 2^63 is one more than the largest positive i64, so -9223372036854775808 still fits. Negating
    // in unsigned arithmetic avoids signed overflow for that value.
    if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      out.kind = Kind::Signed;
      out.i = static_cast<std::int64_t>(0 - mag);
      return {};
    }
    // -0 and magnitudes beyond i64 are floating point.
  }
  out.kind = Kind::Float;
  const char* first = doc_.data() + start;
  const char* last = doc_.data() + pos_;
  auto res = std::from_chars(first, last, out.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow is a fault; underflow reads as zero. Decide by the decimal
    // exponent of the first significant digit.
    std::string_view digits(first + (neg ? 1 : 0), static_cast<std::size_t>(last - first) - (neg ? 1 : 0));
    // mag10 is the power of ten for a mantissa written as 0.d...: 123.4 gives 3 and 0.001 gives
    // -2. So 1e400 comes to 1 + 400, above zero and a fault, while 1e-400 comes to 1 - 400 and
    // reads as zero with its sign kept.
    std::size_t mant_end = digits.find_first_of("eE");
    std::string_view mant = digits.substr(0, mant_end);
    std::size_t dot = mant.find('.');
    std::size_t int_len = dot == std::string_view::npos ? mant.size() : dot;
    std::size_t first_nz = mant.find_first_of("123456789");
    long mag10 = first_nz == std::string_view::npos ? -100000
                 : first_nz < int_len                ? static_cast<long>(int_len - first_nz)
                                                     : -static_cast<long>(first_nz - int_len - 1);
    if (mag10 + exp_value > 0) return syntax_here(kOutOfRange);
    out.f = neg ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != last) {
    return syntax_here(kInvalidNumber);
  }
  return {};
}

bool Reader::in_scratch(std::string_view s) const {
  // Comparing the start is enough because parse_string hands out scratch_ whole, from its first
  // byte.
  return !s.empty() && s.data() == scratch_.data();
}

// Text without escapes is not copied and goes on pointing into the document, which must outlive
// whatever holds the result.
std::string_view Reader::keep_text(std::string_view s) { return in_scratch(s) ? arena_->copy(s) : s; }

// One escape after the backslash at doc_[i - 1]; i moves past it. Appends
// the decoded text to scratch_ when keep.
Status Reader::parse_escape(std::size_t& i, bool keep) {
  // pos_ is written only on the failing paths, to place the fault; on success parse_string carries
  // on from i.
  if (i >= doc_.size()) {
    pos_ = i;
    return syntax_here(kEofString);
  }
  char e = doc_[i++];
  char plain = 0;
  switch (e) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default:
      pos_ = i;
      return syntax_here(kInvalidEscape);
  }
  if (plain) {
    if (keep) scratch_ += plain;
    return {};
  }
  // i passes each digit before it is judged, so the fault's column counts the bad one.
  auto hex4 = [&](std::uint32_t& unit) -> Status {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (i >= doc_.size()) {
        pos_ = i;
        return syntax_here(kEofString);
      }
      int h = hex_value(doc_[i++]);
      if (h < 0) {
        pos_ = i;
        return syntax_here(kInvalidEscape);
      }
      unit = unit * 16 + static_cast<std::uint32_t>(h);
    }
    return {};
  };
  std::uint32_t unit = 0;
  if (Status s = hex4(unit); !s) return s;
  char32_t cp = unit;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    pos_ = i;
    return syntax_here(kLoneTrailing);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (i + 1 >= doc_.size() || doc_[i] != '\\' || doc_[i + 1] != 'u') {
      pos_ = std::min(i + 1, doc_.size());
      return syntax_here(i >= doc_.size() ? kEofString : kHexEnd);
    }
    i += 2;
    std::uint32_t low = 0;
    if (Status s = hex4(low); !s) return s;
    if (low < 0xDC00 || low > 0xDFFF) {
      pos_ = i;
      return syntax_here(kLoneLeading);
    }
    cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  if (keep) text::append_utf8(scratch_, cp);
  return {};
}

// With Keep true, out becomes a view of the document or, if an escape was met, of scratch_. With
// Keep false the same checks run but out and scratch_ are left alone, which suits skipping. On
// success pos_ ends just past the closing quote.
template <bool Keep>
Status Reader::parse_string(std::string_view& out) {
  // pos_ stands on the opening quote.
  const std::size_t begin = pos_ + 1;
  std::size_t i = begin;
  std::size_t run = begin;  // start of bytes not yet copied to scratch_
  bool escaped = false;
  const std::size_t n = doc_.size();
  const char* d = doc_.data();
  for (;;) {
    while (i < n && !kSpecial[static_cast<unsigned char>(d[i])]) ++i;
    if (i >= n) {
      pos_ = n;
      return syntax_here(kEofString);
    }
    auto c = static_cast<unsigned char>(d[i]);
    if (c == '"') break;
    if (c == '\\') {
      if (Keep) {
        // Cleared at the first escape, not at the start, so a string without escapes leaves an
        // earlier view of scratch_ intact.
        if (!escaped) scratch_.clear();
        // For ab\ncd the run ab is appended here, the newline by parse_escape, and the last run cd
        // after the loop.
        scratch_.append(d + run, i - run);
      }
      escaped = true;
      ++i;
      if (Status s = parse_escape(i, Keep); !s) return s;
      run = i;
      continue;
    }
    if (c < 0x20) {
      pos_ = i + 1;
      return syntax_here(kControl);
    }
    // Non-ASCII: one whole, valid UTF-8 sequence.
    std::size_t p = i;
    // Decoding moves p, so i still marks the sequence's first byte if a fault must be placed.
    if (!text::decode_utf8(doc_, p)) {
      pos_ = i + 1;
      return syntax_here(kInvalidUtf8);
    }
    i = p;
  }
  if (Keep) {
    if (escaped) {
      scratch_.append(d + run, i - run);
      out = scratch_;
    } else {
      out = doc_.substr(begin, i - begin);
    }
  }
  pos_ = i + 1;
  return {};
}

// The template body lives in this source file, so both forms are instantiated here for other
// translation units to link against.
template Status Reader::parse_string<true>(std::string_view&);
template Status Reader::parse_string<false>(std::string_view&);

// Checks the skipped value as strictly as a read one, but builds nothing. Nesting costs one byte
// of stack per open container and leaves depth_ untouched.
Status Reader::skip_value() {
  // Open containers as a string of '[' and '{'; no recursion, no budget.
  std::string stack;
  // Each pass starts where a value must stand, with any key and colon already consumed. In the
  // switch, break means a value is complete and continue means a non-empty container was opened.
  for (;;) {
    // A value.
    int b = peek();
    switch (b) {
      case -1: return syntax_peek(kEofValue);
      case 'n': ++pos_; if (Status s = expect_ident("ull"); !s) return s; break;
      case 't': ++pos_; if (Status s = expect_ident("rue"); !s) return s; break;
      case 'f': ++pos_; if (Status s = expect_ident("alse"); !s) return s; break;
      case '"': {
        std::string_view ignored;
        if (Status s = parse_string<false>(ignored); !s) return s;
        break;
      }
      case '[':
        ++pos_;
        if (peek() == ']') {
          ++pos_;
          break;
        }
        stack += '[';
        continue;
      case '{': {
        ++pos_;
        int k = peek();
        if (k == '}') {
          ++pos_;
          break;
        }
        if (k == -1) return syntax_peek(kEofObject);
        if (k != '"') return syntax_peek(kKeyMustBeString);
        std::string_view ignored;
        if (Status s = parse_string<false>(ignored); !s) return s;
        if (Status s = colon(); !s) return s;
        stack += '{';
        continue;
      }
      default: {
        if (b == '-' || (b >= '0' && b <= '9')) {
          Number n;
          // The range check applies here too, so a skipped 1e400 is still a fault.
          if (Status s = parse_number(n); !s) return s;
          break;
        }
        return syntax_peek(kExpectedValue);
      }
    }
    // After a value: close containers or move to the next element/member.
    for (;;) {
      // A closed container is itself a finished value, so continue goes on to test its parent. For
      // [1,{"a":2}] the stack grows to [ and then [{, shrinks to [ at the brace and is empty at
      // the bracket, which ends the skip.
      if (stack.empty()) return {};
      int c = peek();
      if (stack.back() == '[') {
        if (c == ']') {
          ++pos_;
          stack.pop_back();
          continue;
        }
        if (c == ',') {
          ++pos_;
          if (peek() == ']') return syntax_peek(kTrailingComma);
          break;
        }
        return syntax_peek(c == -1 ? kEofList : kListCommaOrEnd);
      }
      if (c == '}') {
        ++pos_;
        stack.pop_back();
        continue;
      }
      if (c == ',') {
        ++pos_;
        int k = peek();
        if (k == '}') return syntax_peek(kTrailingComma);
        if (k == -1) return syntax_peek(kEofValue);
        if (k != '"') return syntax_peek(kKeyMustBeString);
        std::string_view ignored;
        if (Status s = parse_string<false>(ignored); !s) return s;
        if (Status s = colon(); !s) return s;
        break;
      }
      return syntax_peek(c == -1 ? kEofObject : kObjectCommaOrEnd);
    }
  }
}

// Calls itself for nested values, with enter() bounding the depth. out may already be set when a
// literal turns out malformed, so ignore it on failure.
Status Reader::read_value(Value& out) {
  int b = peek();
  switch (b) {
    case -1: return syntax_peek(kEofValue);
    case 'n':
      ++pos_;
      out = Value::null();
      return expect_ident("ull");
    case 't':
      ++pos_;
      out = Value::boolean(true);
      return expect_ident("rue");
    case 'f':
      ++pos_;
      out = Value::boolean(false);
      return expect_ident("alse");
    case '"': {
      std::string_view s;
      if (Status st = parse_string<true>(s); !st) return st;
      out = Value::text(keep_text(s));
      return {};
    }
    case '[': {
      if (Status s = enter(); !s) return s;
      // One allocation covers the element stack of most documents.
      if (values_.capacity() == 0) values_.reserve(64);
      // Nested arrays share values_, each owning the part from its base up; an index survives
      // reallocation where a pointer would not. In [1,[2,3],4] the inner base is 1: 2 and 3 are
      // pushed, copied to the arena and dropped, then the outer array pushes the inner one at
      // index 1.
      const std::size_t base = values_.size();
      Cursor c;
      Status inner;
      for (;;) {
        bool more = false;
        // Failures leave by break rather than return, so that finish_array still runs.
        if (inner = next_element(c, more); !inner || !more) break;
        Value v;
        if (inner = read_value(v); !inner) break;
        values_.push_back(v);
      }
      if (Status s = finish_array(std::move(inner)); !s) return s;
      out = Value::array(arena_->copy(std::span<const Value>(values_.data() + base, values_.size() - base)));
      values_.resize(base);
      return {};
    }
    case '{': {
      if (Status s = enter(); !s) return s;
      if (members_.capacity() == 0) members_.reserve(64);
      const std::size_t base = members_.size();
      Cursor c;
      Status inner;
      for (;;) {
        bool more = false;
        std::string_view key;
        if (inner = next_key(c, more, key); !inner || !more) break;
        // Must come before read_value, because an escaped string in the value would overwrite a
        // key held in scratch_.
        key = keep_text(key);
        if (inner = colon(); !inner) break;
        Value v;
        if (inner = read_value(v); !inner) break;
        // Repeated keys are not looked for; each pair is kept in document order.
        members_.push_back(Pair{key, v});
      }
      if (Status s = finish_object(std::move(inner)); !s) return s;
      out = Value::object(arena_->copy(std::span<const Pair>(members_.data() + base, members_.size() - base)));
      members_.resize(base);
      return {};
    }
    default:
      if (b == '-' || (b >= '0' && b <= '9')) {
        Number n;
        if (Status s = parse_number(n); !s) return s;
        if (n.kind == Kind::Unsigned) out = Value::unsigned_integer(n.u);
        else if (n.kind == Kind::Signed) out = Value::signed_integer(n.i);
        else out = Value::floating(n.f);
        return {};
      }
      return syntax_peek(kExpectedValue);
  }
}

// The tree outlives the local Reader because containers and decoded strings are copied to the
// caller's arena. Strings without escapes are passed on as views of text, so keep both text and
// arena alive while out is used. When finish() finds trailing characters, out is already filled
// although the Status failed.
Status parse(std::string_view text, Arena& arena, Value& out) {
  Reader r(text, &arena);
  if (Status s = r.read_value(out); !s) return s;
  return r.finish();
}

}  // namespace tovra::json
