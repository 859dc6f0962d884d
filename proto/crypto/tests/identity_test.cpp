/*
 * Tests Ed25519 identities and the messages they sign. The RFC 8032 seed gives a fixed key, user
 * id and signature, against which parsing of key texts and strict signature checks are tried,
 * including signatures built by hand with libsodium to satisfy the plain curve equation. The
 * remaining tests pin the byte layout of the login proof and session key messages, then sign and
 * verify them, since both sides must rebuild identical bytes.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/crypto/digest.h"
#include "proto/crypto/identity.h"
#include "proto/crypto/tests/test_util.h"

using namespace tovra;
using namespace tovra::crypto;
using crypto::testing::array_from_hex;
using crypto::testing::from_hex;

namespace {

// RFC 8032, section 7.1, TEST 1.
constexpr std::string_view kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// The same 32 bytes as kPublic in unpadded URL-safe base64, which is the form a user id takes.
constexpr std::string_view kUserId = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";

IdentityKey rfc_identity() {
  auto seed = array_from_hex<32>(kSeed);
  return identity_from_seed(seed);
}

// Little-endian 256-bit addition, for building S + L.
std::array<std::uint8_t, 32> add_le(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::array<std::uint8_t, 32> out{};
  // Bytes are added from the lowest up: 0xff + 0x01 stores 0x00 and carries 1. The carry out of
  // the last byte is dropped, which loses nothing here because S and L are both below 2^253.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned s = a[i] + b[i] + carry;
    out[i] = static_cast<std::uint8_t>(s);
    carry = s >> 8;
  }
  return out;
}

}  // namespace

TEST(Identity, Rfc8032TestOne) {
  auto id = rfc_identity();
  EXPECT_EQ(hex_lower(id.public_key()), kPublic);
  EXPECT_EQ(id.user_id(), kUserId);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, with 2 bits left over
  // that must be zero.
  EXPECT_EQ(id.user_id().size(), 43u);
  auto sig = id.sign(ByteView{});
  EXPECT_EQ(hex_lower(sig), kSignature);
  EXPECT_TRUE(verify_signature(kUserId, ByteView{}, sig));
  EXPECT_FALSE(verify_signature(kUserId, "x", sig));
}

TEST(Identity, SameSeedSameKeyNewIdentitiesDiffer) {
  auto a = rfc_identity();
  auto b = identity_from_seed(a.seed().view());
  EXPECT_EQ(a.public_key(), b.public_key());
  EXPECT_EQ(a.user_id(), b.user_id());
  auto n1 = new_identity();
  auto n2 = new_identity();
  EXPECT_NE(n1.public_key(), n2.public_key());
  auto sig = n1.sign("hello");
  EXPECT_TRUE(verify_signature(n1.user_id(), "hello", sig));
  EXPECT_FALSE(verify_signature(n2.user_id(), "hello", sig));
}

TEST(Identity, KeyTextForms) {
  auto key = array_from_hex<32>(kPublic);
  std::string id(kUserId);
  struct Case {
    std::string text;
    bool ok;
  };
  // Surrounding white space and trailing padding are tolerated. Refused are a wrong decoded
  // length, padding in the middle, the + and / of the standard alphabet, and a last character
  // whose spare bits are set, so that one key cannot have several unpadded spellings.
  const Case cases[] = {
      {id, true},
      {"  " + id + "\n", true},
      {id + "=", true},
      {id + "==", true},
      {"\xe3\x80\x80" + id + "\xc2\xa0", true},  // U+3000 and U+00A0 around it
      {id.substr(0, 42), false},                 // 31 bytes
      {id + "A", false},                         // 44 characters: 33 bytes
      {base64::encode(std::vector<std::uint8_t>(33, 7)), false},
      {id.substr(0, 20) + "=" + id.substr(21), false},
      {id.substr(0, 20) + "+" + id.substr(21), false},
      {id.substr(0, 20) + "/" + id.substr(21), false},
      {id.substr(0, 42) + "p", false},  // non-zero trailing bits
      {"", false},
  };
  // The fixed signature over the empty message is valid for this key, so below a refusal can come
  // only from the key text.
  auto sig = rfc_identity().sign(ByteView{});
  for (const auto& c : cases) {
    auto bytes = key_bytes_from_text(c.text);
    EXPECT_EQ(bytes.has_value(), c.ok) << c.text;
    if (c.ok && bytes) {
      EXPECT_EQ(*bytes, key) << c.text;
    }
    // Verification must accept exactly the texts the parser accepts; otherwise a user id could
    // pass one and fail the other.
    EXPECT_EQ(verify_signature(c.text, ByteView{}, sig), c.ok) << c.text;
  }
}

TEST(Identity, VerifyRefusesMalformedSignatures) {
  auto sig = array_from_hex<64>(kSignature);
  std::vector<std::uint8_t> longer(sig.begin(), sig.end());
  // The extra zero makes 65 bytes; the first 64 are a valid signature, so a check that ignored the
  // tail would accept it.
  longer.push_back(0);
  EXPECT_FALSE(verify_signature(kUserId, ByteView{}, longer));
  EXPECT_FALSE(verify_signature(kUserId, ByteView{}, std::span<const std::uint8_t>(sig.data(), 63)));
  EXPECT_FALSE(verify_signature(kUserId, ByteView{}, ByteView{}));

  // S + L: the same point equation holds, but S is not canonical.
  auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // The first 32 bytes of a signature are R and the last 32 are S, little-endian. Adding the group
  // order L leaves [S]B unchanged.
  auto s_plus_l = add_le(std::span<const std::uint8_t>(sig.data() + 32, 32), order);
  auto bad = sig;
  std::memcpy(bad.data() + 32, s_plus_l.data(), 32);
  EXPECT_FALSE(verify_signature(kUserId, ByteView{}, bad));

  // A key text that decodes to 32 bytes that are no curve point.
  std::array<std::uint8_t, 32> not_point{};
  not_point[0] = 2;  // y = 2 has no x on the curve
  EXPECT_FALSE(verify_signature(base64::encode(not_point), ByteView{}, sig));
}

// Signatures that a cofactorless, non-strict check would accept.
TEST(Identity, VerifyRefusesSmallOrderKeyAndR) {
  // sodium_init returns 1 when the library is already initialised, so any result from 0 up is a
  // success.
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::uint8_t> message{'m'};

  // Identity point as the public key: [S]B = R holds for R = [S]B.
  std::array<std::uint8_t, 32> identity_point{};
  // A point is encoded as its little-endian y coordinate plus a sign bit for x; the identity has x
  // = 0 and y = 1, hence a single 1 byte followed by zeros.
  identity_point[0] = 1;
  std::array<std::uint8_t, 32> s{};
  s[0] = 42;
  std::array<std::uint8_t, 64> sig{};
  // With the identity as public key, [k]A vanishes whatever the message hashes to, so this
  // signature would fit any message. The call without clamping matters: clamping would turn the
  // low byte 42 into 40 and set a high bit, and R would no longer match the stored S.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig.data(), s.data()), 0);
  std::memcpy(sig.data() + 32, s.data(), 32);
  EXPECT_FALSE(verify_signature(base64::encode(identity_point), message, sig));

  // The identity point as R under the real key: choose S = k * a so that
  // [S]B - [k]A is the identity.
  auto seed = array_from_hex<32>(kSeed);
  std::array<std::uint8_t, 64> h;
  // Derives the private scalar as Ed25519 does: hash the seed with SHA-512 and take the low 32
  // bytes. The three masks then clear the lowest three bits and the top bit and set the bit below
  // it.
  crypto_hash_sha512(h.data(), seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  // scalar_reduce reads 64 bytes, so the 32-byte scalar is extended with zeros before it is
  // reduced modulo L.
  std::array<std::uint8_t, 64> wide{};
  std::memcpy(wide.data(), h.data(), 32);
  std::array<std::uint8_t, 32> a;
  crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
  auto pub = array_from_hex<32>(kPublic);
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  // The challenge k hashes R, then the public key, then the message; in another order k would
  // differ from the verifier's value and the test would fail for the wrong reason.
  crypto_hash_sha512_update(&st, identity_point.data(), 32);
  crypto_hash_sha512_update(&st, pub.data(), 32);
  crypto_hash_sha512_update(&st, message.data(), message.size());
  std::array<std::uint8_t, 64> kh;
  crypto_hash_sha512_final(&st, kh.data());
  std::array<std::uint8_t, 32> k;
  crypto_core_ed25519_scalar_reduce(k.data(), kh.data());
  std::array<std::uint8_t, 64> sig2{};
  std::memcpy(sig2.data(), identity_point.data(), 32);
  // With S = k * a, [S]B equals [k]A, so the R that the equation yields is the identity placed in
  // the first half.
  crypto_core_ed25519_scalar_mul(sig2.data() + 32, k.data(), a.data());
  // The construction is right: [S]B equals [k]A, so only the R check refuses it.
  std::array<std::uint8_t, 32> sb, ka;
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), sig2.data() + 32), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), pub.data()), 0);
  ASSERT_EQ(sb, ka);
  EXPECT_FALSE(verify_signature(kUserId, message, sig2));
}

TEST(Identity, LoginProofLayout) {
  std::vector<std::uint8_t> nonce(32, 0xab), exporter(32, 0xcd);
  auto proof = login_proof_message(nonce, exporter, kUserId);
  ASSERT_TRUE(proof.ok()) << proof.message();
  // 14 bytes of label, a zero byte, then nonce and exporter each as a 2-byte big-endian length and
  // 32 bytes, then 43 characters of user id: 14 + 1 + 34 + 34 + 43 = 126.
  ASSERT_EQ(proof->size(), 126u);
  const auto& p = *proof;
  EXPECT_EQ(std::string(p.begin(), p.begin() + 14), labels::LOGIN);
  EXPECT_EQ(p[14], 0);
  EXPECT_EQ(p[15], 0);
  EXPECT_EQ(p[16], 32);
  EXPECT_EQ(p[17], 0xab);
  EXPECT_EQ(p[49], 0);
  EXPECT_EQ(p[50], 32);
  EXPECT_EQ(p[51], 0xcd);
  // The user id has no length in front; it comes last and runs to the end of the message.
  EXPECT_EQ(std::string(p.begin() + 83, p.end()), kUserId);

  auto empty = login_proof_message(ByteView{}, exporter, "");
  ASSERT_TRUE(empty.ok());
  // An empty nonce still writes its length: 14 + 1 + 2 + 0 + 2 + 32 = 51. The exporter's length
  // thus moves up to bytes 17 and 18.
  ASSERT_EQ(empty->size(), 19u + 32u);
  EXPECT_EQ((*empty)[15], 0);
  EXPECT_EQ((*empty)[16], 0);
  EXPECT_EQ((*empty)[17], 0);
  EXPECT_EQ((*empty)[18], 32);
}

TEST(Identity, LoginProofRefusesLengthsBeyondSixteenBits) {
  // 65535 is the largest length two bytes can hold; 65536 would be written as 0, so it has to be
  // refused rather than cut.
  std::vector<std::uint8_t> max(65535, 1), over(65536, 1);
  auto ok = login_proof_message(max, max, "u");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[15], 0xff);
  EXPECT_EQ((*ok)[16], 0xff);
  EXPECT_FALSE(login_proof_message(over, max, "u").ok());
  EXPECT_FALSE(login_proof_message(max, over, "u").ok());
}

// What a server does: rebuild the proof from its own nonce and exporter value
// and check the client's signature with the user id it claims.
TEST(Identity, LoginProofSignedByClientVerifiesAtServer) {
  auto id = new_identity();
  std::vector<std::uint8_t> nonce(32, 3), exporter(32, 4);
  auto client = login_proof_message(nonce, exporter, id.user_id());
  ASSERT_TRUE(client.ok());
  auto sig = id.sign(*client);
  auto server = login_proof_message(nonce, exporter, id.user_id());
  ASSERT_TRUE(server.ok());
  EXPECT_TRUE(verify_signature(id.user_id(), *server, sig));
  exporter[0] ^= 1;  // another TLS session
  auto other = login_proof_message(nonce, exporter, id.user_id());
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(verify_signature(id.user_id(), *other, sig));
}

TEST(Identity, SessionMessageLayout) {
  PublicKey zero{};
  auto m = e2ee_session_message(1, zero);
  ASSERT_EQ(m.size(), 62u);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 21), labels::SESSION_KEY);
  std::vector<std::uint8_t> rest(m.begin() + 21, m.end());
  std::vector<std::uint8_t> expected(41, 0);
  // After the label come a zero byte, the channel id in 8 big-endian bytes and the 32-byte key.
  // Channel 1 therefore shows as a 1 at offset 8 of these 41 bytes.
  expected[8] = 1;
  EXPECT_EQ(rest, expected);

  auto neg = e2ee_session_message(-2, zero);
  // Negative channel ids are written in two's complement, so -2 ends in fe after seven ff bytes.
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>(neg.data() + 22, 8)), "fffffffffffffffe");
}

TEST(Identity, SessionKeySignatureBothForms) {
  auto id = new_identity();
  auto pair = new_x25519();
  auto a = sign_session_key(pair, id, 77);
  auto b = sign_session_key(id, 77, pair.public_key);
  // Ed25519 signatures are deterministic, so both overloads can be compared byte for byte.
  EXPECT_EQ(a, b);
  EXPECT_TRUE(verify_signature(id.user_id(), e2ee_session_message(77, pair.public_key), a));
  // The channel id is part of the signed message, so a signature made for channel 77 cannot be
  // used to announce the same key in channel 78.
  EXPECT_FALSE(verify_signature(id.user_id(), e2ee_session_message(78, pair.public_key), a));
}
