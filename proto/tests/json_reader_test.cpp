/*
 * Feeds small JSON documents to json::parse and json::Reader and compares kinds, texts and fault
 * messages with fixed tables. parse fills a Value whose texts lie either in the input or in the
 * Arena, so both have to outlive the Value. Reader::skip_value passes over a value without
 * building one, and finish then ends the document. A Status converts to true on success, and
 * error() is read only once it has converted to false. Fault strings are compared whole, so a
 * change in wording or column counting fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "proto/json_reader.h"
#include "proto/json_value.h"

using namespace tovra;
using json::Kind;

namespace {

// Parses a whole document; returns the fault text or "".
std::string parse_fault(std::string_view text) {
  // The arena and value die on return, which is fine because only a copy of the fault text leaves
  // the function.
  json::Arena arena;
  json::Value v;
  json::Status s = json::parse(text, arena, v);
  return s ? "" : s.error().text();
}

}  // namespace

// A number without fraction or exponent is Unsigned up to 2^64-1, or Signed when negative down to
// -2^63. One step past either end falls back to Float and loses digits: 18446744073709551616
// becomes 1.8446744073709552e19. "-0" is Float because an integer cannot keep the sign of zero.
// Underflow is accepted, so 1e-400 reads as 0.0.
TEST(JsonReader, ClassifiesNumbers) {
  struct Case {
    const char* text;
    Kind kind;
    const char* found;
  } cases[] = {
      {"0", Kind::Unsigned, "integer `0`"},
      {"18446744073709551615", Kind::Unsigned, "integer `18446744073709551615`"},
      {"-1", Kind::Signed, "integer `-1`"},
      {"-9223372036854775808", Kind::Signed, "integer `-9223372036854775808`"},
      {"-0", Kind::Float, "floating point `-0.0`"},
      {"1.0", Kind::Float, "floating point `1.0`"},
      {"1e2", Kind::Float, "floating point `100.0`"},
      {"1E+2", Kind::Float, "floating point `100.0`"},
      {"18446744073709551616", Kind::Float, "floating point `1.8446744073709552e19`"},
      {"-9223372036854775809", Kind::Float, "floating point `-9.223372036854776e18`"},
      {"0.5", Kind::Float, "floating point `0.5`"},
      {"123.456", Kind::Float, "floating point `123.456`"},
      {"1e-7", Kind::Float, "floating point `1e-7`"},
      {"0.0001", Kind::Float, "floating point `0.0001`"},
      {"1e15", Kind::Float, "floating point `1000000000000000.0`"},
      {"1e16", Kind::Float, "floating point `1e16`"},
      {"1e17", Kind::Float, "floating point `1e17`"},
      {"2.5e-300", Kind::Float, "floating point `2.5e-300`"},
      {"1e-400", Kind::Float, "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    json::Arena arena;
    json::Value v;
    json::Status s = json::parse(c.text, arena, v);
    ASSERT_TRUE(s) << c.text << ": " << s.error().text();
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    // describe() gives the wording that type faults later quote as the value found, so its float
    // layout is part of the message format.
    EXPECT_EQ(v.unexpected().describe(), c.found) << c.text;
  }
}

TEST(JsonReader, SyntaxFaultsNameTheFaultAndPlace) {
  struct Case {
    const char* text;
    // Columns count bytes from 1 on the current line and start again after a newline. At the end
    // of input the column is the number of bytes read, hence 0 for "". Broken UTF-8 is placed at
    // the start of the bad sequence, while a bad surrogate pair is placed at the last digit of the
    // second escape, as in column 13.
    const char* fault;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"[\n1,\n\"\xc0\xaf\"]", "invalid unicode code point at line 3 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_fault(c.text), c.fault) << c.text;
}

TEST(JsonReader, SkippedValuesAreValidatedToo) {
  // The same faults hold inside values that a record skips.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 3"},
      {"{\"a\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 13"},
      {"[{\"a\" 1}]", "expected `:` at line 1 column 7"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[[[", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":{}", "EOF while parsing an object at line 1 column 7"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.text);
    json::Status s = r.skip_value();
    // finish() runs only after a successful skip, so the first fault is the one compared.
    if (s) s = r.finish();
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text(), c.fault) << c.text;
  }
  // The spaces at both ends must be accepted too, along with a complete surrogate pair and empty
  // containers.
  json::Reader ok(R"( {"a":[1,-2.5e3,true,false,null,"x\"\u00e9\ud83d\ude00",{},[]],"b":{"c":{}}} )");
  ASSERT_TRUE(ok.skip_value());
  EXPECT_TRUE(ok.finish());
}

TEST(JsonReader, BuffersValuesInDocumentOrder) {
  json::Arena arena;
  json::Value v;
  std::string text = R"({"b":[1,-2,2.5,"t\n\u00e9",null,true],"a":{"x":{}},"b":false,"k\u0065y":"plain"})";
  ASSERT_TRUE(json::parse(text, arena, v));
  ASSERT_TRUE(v.is_object());
  auto m = v.members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[2].key, "b");
  EXPECT_EQ(m[3].key, "key");  // escapes resolved
  auto items = m[0].value.items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].as_unsigned(), 1u);
  EXPECT_EQ(items[1].as_signed(), -2);
  EXPECT_EQ(items[2].as_float(), 2.5);
  EXPECT_EQ(items[3].as_text(), "t\n\xc3\xa9");
  EXPECT_TRUE(items[4].is_null());
  EXPECT_TRUE(items[5].as_bool());
  // Comparing addresses proves that find returns the first "b" itself, the array, and not the
  // later one holding false.
  EXPECT_EQ(v.find("b"), &m[0].value);  // the first of a repeated key
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(m[3].value.as_text(), "plain");
  // Texts without escapes point into the document; the rest into the arena.
  EXPECT_GE(m[3].value.as_text().data(), text.data());
  // Together with the lower bound this shows that "plain" was not copied, so text must stay alive
  // and unchanged while v is used.
  EXPECT_LT(m[3].value.as_text().data(), text.data() + text.size());
}

TEST(JsonReader, NestingBudgetIs128) {
  // 127 open levels pass and the 128th fails at its opening byte. For the objects below each level
  // takes 5 bytes, so that byte is at 127 * 5 + 1 = 636.
  EXPECT_EQ(parse_fault(std::string(127, '[') + std::string(127, ']')), "");
  EXPECT_EQ(parse_fault(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_fault(objects + "1" + std::string(128, '}')), "recursion limit exceeded at line 1 column 636");
}

// Whole numbers in plain layout get ".0", but exponent layout adds neither ".0" nor a plus sign.
// Small values change layout between 1e-5, written out as 0.00001, and 1.5e-6. The last row holds
// the smallest and largest positive finite doubles.
TEST(JsonReader, FloatLayout) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},      {-0.0, "-0.0"},   {0.1, "0.1"},         {1e21, "1e21"},
      {1.5e21, "1.5e21"}, {1e-5, "0.00001"}, {1.5e-6, "1.5e-6"}, {123456.789, "123456.789"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_float(c.v), c.text);
}
