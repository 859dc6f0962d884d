/*
 * Pins down the base64 codec: unpadded URL-safe output, a strict decoder, and a lenient one that
 * forgives surrounding white space and trailing padding.
 */
#include <gtest/gtest.h>

#include "proto/base64.h"

using namespace tovra;

TEST(Base64, RoundTripsEveryLength) {
  base64::Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64::encode(bytes);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = base64::decode_strict(text);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, bytes);
    // Growing after the checks covers lengths 0 to 69; the cast wraps, so the bytes start 250, 31,
    // 68.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 250));
  }
}

TEST(Base64, UsesUrlSafeAlphabet) {
  // These bits split into 62, 63, 62, 63, the two values where the URL-safe alphabet differs.
  std::vector<std::uint8_t> b{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64::encode(b), "-_-_");
}

TEST(Base64, LenientTrimsWhiteSpaceAndPadding) {
  struct Case { const char* text; std::size_t len; };
  for (auto c : {Case{"AAAA", 3}, Case{"AAAA==", 3}, Case{"  AAAA \n", 3}, Case{"\xe2\x80\x83" "AAAA==\xc2\xa0", 3},
                 Case{"", 0}, Case{"==", 0}}) {
    auto r = base64::decode_lenient(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
    EXPECT_EQ(r->size(), c.len) << c.text;
  }
}

TEST(Base64, RefusesNonCanonicalAndForeignText) {
  // AB and AAB fail on nonzero leftover bits: two characters carry 12 bits for one 8-bit byte.
  for (const char* bad : {"AA+A", "AA/A", "A=AA", "AA A", "A", "AAAAA", "AB", "AAB"}) {
    auto r = base64::decode_lenient(bad);
    EXPECT_FALSE(r.ok()) << bad;
  }
  EXPECT_EQ(base64::decode_strict("AA+A").message(), "invalid byte 43, offset 2");
  EXPECT_EQ(base64::decode_strict("AAAA=").message(), "invalid byte 61, offset 4");
  EXPECT_FALSE(base64::decode_strict("AA==").ok());
}
