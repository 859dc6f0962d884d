/*
 * Checks the AEAD and HKDF functions against published RFC vectors and at their size limits. The
 * AEAD tests seal, open again and then alter one input at a time, expecting no result from each
 * altered open. The HKDF tests extract a pseudorandom key, expand it, and compare the output with
 * known hex or with a second way of reaching the same value. The tests share no state.
 */
#include <gtest/gtest.h>

#include "proto/crypto/aead.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/tests/test_util.h"

using namespace tovra::crypto;
using tovra::crypto::testing::array_from_hex;
using tovra::crypto::testing::from_hex;
using tovra::crypto::testing::secret_from_hex;

// The expected hex is the 114-byte ciphertext followed by the 16-byte tag, so this also fixes the
// order of the two parts.
TEST(Aead, Rfc8439Section282) {
  std::array<std::uint8_t, 32> key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  auto nonce = array_from_hex<12>("070000004041424344454647");
  auto ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  auto sealed = aead_seal(key, nonce, text, ad);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(hex_lower(*sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e0"
            "60b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d2"
            "6586cec64b61161ae10b594f09e26a7e902ecbd0600691");
  auto opened = aead_open(key, nonce, *sealed, ad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), text);

  // Only a copy is changed, so the associated-data check below still uses the intact sealed bytes
  // and fails for that one reason.
  auto tampered = *sealed;
  tampered[0] ^= 1;
  EXPECT_FALSE(aead_open(key, nonce, tampered, ad));
  ad[0] ^= 1;
  EXPECT_FALSE(aead_open(key, nonce, *sealed, ad));
}

TEST(Aead, ShortInputsDoNotOpen) {
  std::array<std::uint8_t, 32> key{};
  Nonce nonce{};
  // With nothing to encrypt, the output is the tag alone.
  auto empty = aead_seal(key, nonce, ByteView{}, ByteView{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 16u);
  // An opened empty payload is a present but empty value, which callers must tell apart from a
  // failed open.
  auto opened = aead_open(key, nonce, *empty, ByteView{});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // One byte short of a tag, so there is nothing complete to verify.
  EXPECT_FALSE(aead_open(key, nonce, std::span<const std::uint8_t>(empty->data(), 15), ByteView{}));
  EXPECT_FALSE(aead_open(key, nonce, ByteView{}, ByteView{}));
}

TEST(Hkdf, Rfc5869CaseOne) {
  auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = from_hex("000102030405060708090a0b0c");
  auto info1 = from_hex("f0f1f2");
  auto info2 = from_hex("f3f4f5f6f7f8f9");
  auto prk = hkdf_extract(salt, ikm);
  EXPECT_EQ(hex_lower(prk.view()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  // 42 bytes need two 32-byte HMAC blocks, with only 10 bytes of the second used, so chaining
  // between blocks and cutting the last one are both covered.
  auto okm = hkdf_expand(prk, {info1, info2}, 42);  // the info split in two counts as one
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(hex_lower(*okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // The first block does not depend on the requested length, so the 32-byte key form must equal
  // the start of the longer output.
  auto key = hkdf_expand_key(prk, {info1, info2});
  EXPECT_EQ(hex_lower(key.view()), hex_lower(std::span<const std::uint8_t>(okm->data(), 32)));
}

TEST(Hkdf, MissingSaltIsThirtyTwoZeros) {
  // RFC 5869 test case 3.
  auto ikm = from_hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto prk = hkdf_extract(ByteView{}, ikm);
  EXPECT_EQ(hex_lower(prk.view()), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  std::vector<std::uint8_t> zeros(32, 0);
  // HMAC pads short keys with zeros to its 64-byte block, so an empty salt and 32 zero bytes give
  // the same key.
  EXPECT_TRUE(hkdf_extract(zeros, ikm) == prk);
  auto okm = hkdf_expand(prk, {}, 42);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(hex_lower(*okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Hkdf, OutputLengthLimits) {
  auto prk = secret_from_hex("0001020304050607080910111213141516171819202122232425262728293031");
  // A length of zero is a valid request with an empty result, not an error.
  auto zero = hkdf_expand(prk, {"x"}, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(zero->empty());
  // 8160 is 255 blocks of 32 bytes, the most that HKDF's one-byte block counter, starting at 1,
  // can number.
  auto max = hkdf_expand(prk, {"x"}, 8160);
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->size(), 8160u);
  // The last block differs from the first: the counter byte went up to 255.
  EXPECT_NE(std::vector<std::uint8_t>(max->begin(), max->begin() + 32),
            std::vector<std::uint8_t>(max->end() - 32, max->end()));
  // One more byte would need a 256th block, so the call must report an error instead of letting
  // the counter wrap.
  auto over = hkdf_expand(prk, {"x"}, 8161);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.message(), "HKDF output length 8161 is too long (at most 8160 bytes)");
}
