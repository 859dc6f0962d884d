/*
 * Tests the path from key text to usable key: base64url text is trimmed and strictly decoded, then
 * accepted as a public key when it is 32 bytes long and names a point on the curve. Acceptance is
 * checked against one known key, a freshly made identity and a table computed outside the library,
 * and one case shows that parsing and signature checking are separate gates. The remaining tests
 * fix the form of digests, random values and backup names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "proto/base64.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/identity.h"
#include "server/rules/keys.h"

using namespace tovra;

namespace {

// RFC 8032 section 7.1, test 1.
const char* kUserId = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
const std::vector<std::uint8_t> kKey = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                        0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                        0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

// One row of the generated table: a key text and whether parse_public_key must accept it.
struct PointCase {
  const char* text;
  bool on_curve;
};
// Computed by tests/data/gen_point_table.py with plain integer arithmetic.
const PointCase kPoints[] = {
#include "data/point_table.inc"
};

}  // namespace

TEST(B64UrlDecode, TrimsAndDecodesStrictly) {
  // Surrounding white space is dropped, including the ideographic space U+3000 (three bytes in
  // UTF-8), and so are trailing "=" signs. Their number is not checked: 43 characters call for
  // one, yet "==" passes too.
  for (std::string text : {std::string(kUserId), std::string(kUserId) + "=", std::string(" ") + kUserId,
                           std::string(kUserId) + "\n", std::string("\xE3\x80\x80") + kUserId + "==\t"}) {
    auto bytes = crypto::b64url_decode(text);
    ASSERT_TRUE(bytes.ok()) << text << ": " << bytes.message();
    EXPECT_EQ(*bytes, kKey) << text;
  }
  auto empty = crypto::b64url_decode("");
  ASSERT_TRUE(empty.ok());
  // Empty text decodes to zero bytes without an error, so refusing an empty key is left to
  // parse_public_key.
  EXPECT_TRUE(empty->empty());

  // 43 characters carry 258 bits for a 256-bit key. The two spare bits must be zero, or several
  // texts would stand for the same key. A lone "A" carries 6 bits, too few for one byte.
  std::string plus = kUserId, slash = kUserId, bits = kUserId, inner = kUserId;
  plus[5] = '+';
  slash[5] = '/';
  bits.back() = 'p';  // 'o' + 1: a non-zero unused low bit
  inner.insert(10, "=");
  for (const std::string& bad : {plus, slash, bits, inner, std::string("A")})
    EXPECT_FALSE(crypto::b64url_decode(bad).ok()) << bad;
}

TEST(ParsePublicKey, AcceptsRealKeysRefusesOtherLengths) {
  auto key = crypto::parse_public_key(kUserId);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::vector<std::uint8_t>(key->begin(), key->end()), kKey);

  // A fresh identity's user id always parses, and round-trips to the same text.
  crypto::IdentityKey id = crypto::new_identity();
  std::string text = base64::encode(id.public_key());
  ASSERT_EQ(text.size(), 43u);
  auto parsed = crypto::parse_public_key(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id.public_key());

  // One byte short and one byte long. Both encode to well-formed text, so it is their length that
  // gets them refused.
  std::vector<std::uint8_t> b31(kKey.begin(), kKey.end() - 1), b33(kKey);
  b33.push_back(0);
  EXPECT_EQ(base64::encode(b31).size(), 42u);
  EXPECT_EQ(base64::encode(b33).size(), 44u);
  EXPECT_FALSE(crypto::parse_public_key(base64::encode(b31)));
  EXPECT_FALSE(crypto::parse_public_key(base64::encode(b33)));
  EXPECT_FALSE(crypto::parse_public_key(""));
  EXPECT_FALSE(crypto::parse_public_key("not a key at all"));
}

TEST(ParsePublicKey, MatchesIndependentlyComputedPointTable) {
  // Both kinds are counted because a table of one kind alone would let a parser pass that gives
  // the same answer to everything.
  int on = 0, off = 0;
  for (const PointCase& c : kPoints) {
    EXPECT_EQ(crypto::parse_public_key(c.text).has_value(), c.on_curve) << c.text;
    (c.on_curve ? on : off) += 1;
  }
  // The table holds both kinds, small-order points among the accepted.
  EXPECT_GE(on, 10);
  EXPECT_GE(off, 6);
}

TEST(ParsePublicKey, SmallOrderKeyParsesButNeverVerifies) {
  const char* identity_point = "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_TRUE(crypto::parse_public_key(identity_point));
  std::vector<std::uint8_t> sig(64, 0);
  sig[0] = 1;
  // Passing the parse does not mean a signature will be accepted: verification refuses this key
  // with an empty message and a signature whose only non-zero byte is the first.
  EXPECT_FALSE(crypto::verify_signature(identity_point, "", sig));
}

TEST(Sha256Hex, SharedPictureIdForm) {
  // The server names pictures with the shared function; its form is fixed.
  EXPECT_EQ(crypto::sha256_hex("abc", ""), "ba7816bf8f01cfea414140de5dae2223");
  // The two arguments are hashed as one joined text, so it does not matter where the split falls.
  // The result is 32 hex digits, the first 16 bytes of the SHA-256 digest.
  EXPECT_EQ(crypto::sha256_hex("ab", "c"), crypto::sha256_hex("abc", ""));
}

TEST(RandomValues, FreshEachCall) {
  std::set<std::array<std::uint8_t, 16>> r16;
  std::set<std::array<std::uint8_t, 32>> r32;
  std::set<std::uint64_t> r64;
  // 64 draws make 2016 pairs, so even for 64-bit values a chance repeat has odds of about 2^-53.
  for (int i = 0; i < 64; ++i) {
    r16.insert(crypto::random_16());
    r32.insert(crypto::random_32());
    r64.insert(crypto::random_u64());
  }
  EXPECT_EQ(r16.size(), 64u);
  EXPECT_EQ(r32.size(), 64u);
  EXPECT_EQ(r64.size(), 64u);
  EXPECT_EQ(crypto::hex_lower(crypto::random_16()).size(), 32u);
}

TEST(TempBackupName, LeastSignificantByteFirst) {
  EXPECT_EQ(crypto::temp_backup_name(0x0102030405060708ull), "backup-0807060504030201.db");
  EXPECT_EQ(crypto::temp_backup_name(0xABull), "backup-ab00000000000000.db");
  // Zero bytes are printed too, which keeps the length fixed: 7 for "backup-", 16 digits and 3 for
  // ".db".
  EXPECT_EQ(crypto::temp_backup_name(crypto::random_u64()).size(), 26u);
}
