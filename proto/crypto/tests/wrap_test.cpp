/*
 * Tests X25519 agreement and the wrapping of a call key for one recipient. Published and
 * independently computed values pin the shared secret, the context bytes, the derived wrap key and
 * one wrapped key. The other tests wrap with one side's secret and the other's public key, open
 * with the mirrored pair, and then change one input at a time to show that opening fails.
 */
#include <gtest/gtest.h>

#include "proto/crypto/constants.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/session_key.h"
#include "proto/crypto/tests/test_util.h"
#include "proto/crypto/wrap.h"

using namespace tovra::crypto;
using tovra::crypto::testing::array_from_hex;
using tovra::crypto::testing::from_hex;
using tovra::crypto::testing::secret_from_hex;

namespace {

// RFC 7748, section 6.1.
constexpr std::string_view kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobSecret = "5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Two ids of 43 characters; wrapping copies them into the context as plain text and does not
// decode them as keys.
const std::string kA = "A7bYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
const std::string kB = "B9bYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

}  // namespace

TEST(X25519, Rfc7748Section61) {
  auto alice = session_key_from_secret(secret_from_hex(kAliceSecret));
  auto bob = session_key_from_secret(secret_from_hex(kBobSecret));
  EXPECT_EQ(hex_lower(alice.public_key), kAlicePublic);
  EXPECT_EQ(hex_lower(bob.public_key), kBobPublic);
  // The secret is kept as drawn; it is clamped only when used.
  EXPECT_EQ(hex_lower(alice.secret.view()), kAliceSecret);
  auto ab = x25519_shared_secret(alice.secret, bob.public_key);
  auto ba = x25519_shared_secret(bob.secret, alice.public_key);
  // Either side combines its own secret with the other's public key, and both must arrive at the
  // same value.
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(hex_lower(ab->view()), kShared);
  EXPECT_EQ(hex_lower(ba->view()), kShared);
  // An all-zero public key would make the shared secret zero whatever the private key is, so no
  // secret is returned.
  EXPECT_FALSE(x25519_shared_secret(alice.secret, PublicKey{}));
}

TEST(X25519, NewPairsDiffer) {
  auto a = new_x25519();
  auto b = new_x25519();
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_EQ(session_key_from_secret(a.secret).public_key, a.public_key);
}

TEST(Wrap, ContextLayout) {
  auto empty = wrap_context("", "", 1, 0x0203);
  // A 13-byte label, three zero separators, 8 bytes of channel id and 2 of epoch give 26.
  ASSERT_EQ(empty.size(), 26u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 13), labels::WRAP);
  // With both ids empty the three separators stand side by side; channel id and epoch follow with
  // their high bytes first.
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(empty.data() + 13, 13)), "000000" "0000000000000001" "0203");
  // Two ids of 43 characters add 86 bytes to the fixed 26.
  EXPECT_EQ(wrap_context(kA, kB, 1, 0).size(), 112u);
}

// Values computed with an independent X25519/HKDF/ChaCha20-Poly1305
// implementation: any other client must derive the same wrap key and open
// the same wrapped key.
TEST(Wrap, MatchesIndependentImplementation) {
  auto alice = secret_from_hex(kAliceSecret);
  auto bob = session_key_from_secret(secret_from_hex(kBobSecret));
  // Ids of different lengths and small numbers for channel and epoch make a misplaced separator or
  // swapped byte order change the key.
  auto wk = wrap_kdf(alice, bob.public_key, "alice", "bob", 7, 3);
  ASSERT_TRUE(wk);
  EXPECT_EQ(hex_lower(wk->key.view()), "728a6ebea6e85137675eb44f489dd5f0a7694b23ee617862fc0dc551866d6756");
  EXPECT_EQ(wk->context, wrap_context("alice", "bob", 7, 3));

  // Bob opens what alice wrapped: his secret, her public key, same order.
  auto nonce = from_hex("6465666768696a6b6c6d6e6f");
  auto ct = from_hex(
      "fb5044d39768b281d898893baa78d0bdcdc22f2f54bd96014c3c6b37a53212457e4ae586cd8e2b588fdb48ff2168c4a2");
  auto alice_public = array_from_hex<32>(kAlicePublic);
  // wrap_key draws its own random nonce, so a fixed ciphertext can be checked only from the
  // opening side. The 48 bytes are the 32-byte key and a 16-byte tag.
  auto key = unwrap_key(bob.secret, alice_public, "alice", "bob", 7, 3, nonce, ct);
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_lower(key->view()), "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
}

TEST(Wrap, OpensOnlyForTheBoundPeerChannelAndEpoch) {
  auto a = new_x25519();
  auto b = new_x25519();
  auto call_key = random_secret();
  auto wrapped = wrap_key(a.secret, b.public_key, kA, kB, 42, 9, call_key);
  ASSERT_TRUE(wrapped);
  // The recipient swaps the key roles, own secret and sender's public key, but keeps the ids in
  // the order sender, recipient.
  auto opened = unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, wrapped->nonce, wrapped->ciphertext);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == call_key);

  const auto& n = wrapped->nonce;
  const auto& ct = wrapped->ciphertext;
  // The ids, channel and epoch all enter the context, which feeds both the wrap key and the
  // associated data, so changing one of them breaks opening.
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kB, kA, 42, 9, n, ct));  // swapped ids
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 43, 9, n, ct));  // other channel
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 10, n, ct));  // other epoch
  // Both ids are right here, but the recipient's own public key yields another shared secret and
  // so another wrap key.
  EXPECT_FALSE(unwrap_key(b.secret, b.public_key, kA, kB, 42, 9, n, ct));  // other peer key
  EXPECT_FALSE(unwrap_key(b.secret, PublicKey{}, kA, kB, 42, 9, n, ct));   // zero peer key

  std::vector<std::uint8_t> nonce(n.begin(), n.end());
  std::vector<std::uint8_t> cipher(ct.begin(), ct.end());
  // Nonces of 11 and 13 bytes, one off on either side of the required 12, are refused before a key
  // is derived.
  auto n11 = std::vector<std::uint8_t>(nonce.begin(), nonce.end() - 1);
  auto n13 = nonce;
  n13.push_back(0);
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, n11, cipher));
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, n13, cipher));
  // Cutting or adding one byte shifts which 16 bytes are read as the tag, so authentication fails.
  auto c47 = std::vector<std::uint8_t>(cipher.begin(), cipher.end() - 1);
  auto c49 = cipher;
  c49.push_back(0);
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, nonce, c47));
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, nonce, c49));
  EXPECT_FALSE(unwrap_key(b.secret, a.public_key, kA, kB, 42, 9, nonce, ByteView{}));
}

TEST(Wrap, ZeroPeerKeyGivesNothing) {
  auto a = new_x25519();
  // Without a shared secret no wrap key exists, and wrap_key passes that failure on instead of
  // sealing under some default key.
  EXPECT_FALSE(wrap_kdf(a.secret, PublicKey{}, kA, kB, 1, 1));
  EXPECT_FALSE(wrap_key(a.secret, PublicKey{}, kA, kB, 1, 1, random_secret()));
}

TEST(Wrap, FreshNonceEachTime) {
  auto a = new_x25519();
  auto b = new_x25519();
  auto key = random_secret();
  auto w1 = wrap_key(a.secret, b.public_key, kA, kB, 1, 1, key);
  auto w2 = wrap_key(a.secret, b.public_key, kA, kB, 1, 1, key);
  ASSERT_TRUE(w1 && w2);
  // The wrap key is the same both times, so the fresh nonce is what keeps the two ciphertexts
  // apart.
  EXPECT_NE(w1->nonce, w2->nonce);
  EXPECT_NE(w1->ciphertext, w2->ciphertext);
}
