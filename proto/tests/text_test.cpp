#include <gtest/gtest.h>

#include "proto/text.h"

using namespace tovra;

TEST(CodePoints, OnePerCharacterAndAReplacementPerStrayByte) {
  struct Case {
    std::string in;
    std::u32string points;
  };
  const Case cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"h\xC3\xA9", U"h\u00E9"},                          // two-byte
      {"\xF0\x9F\x98\x84!", U"\U0001F604!"},              // four-byte emoji
      {"a\xFF" "b", U"a\uFFFD" "b"},                      // stray byte
      {"\xE2\x82", U"\uFFFD\uFFFD"},                      // cut sequence: one per byte
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::to_code_points(c.in), c.points) << c.in;
    // Valid text survives the way back unchanged.
    if (text::is_valid_utf8(c.in)) EXPECT_EQ(text::to_utf8(c.points), c.in);
  }
  EXPECT_EQ(text::to_utf8(U"a\uFFFD"), "a\xEF\xBF\xBD");
}
