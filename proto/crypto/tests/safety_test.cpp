/*
 * Tests the digit codes people compare by eye or voice. safety_digits turns a digest into six
 * groups of four digits, safety_code applies it to one user id, and call_safety_code to all
 * members of a call. The call tests compare against hashed_in_order, which builds the hash input
 * by hand and does not sort, so each expectation spells out the order the real function must
 * reach.
 */
#include <gtest/gtest.h>

#include "proto/crypto/constants.h"
#include "proto/crypto/safety.h"

using namespace tovra::crypto;

namespace {

// Bytes after the given ones stay zero; at most 32 may be passed, the size of the digest.
Digest digest_starting(std::initializer_list<std::uint8_t> head) {
  Digest d{};
  std::copy(head.begin(), head.end(), d.begin());
  return d;
}

PublicKey key_of(std::uint8_t first) {
  PublicKey k{};
  k.fill(0x11);
  k[0] = first;
  return k;
}

// The call hash over records in exactly the given order.
std::string hashed_in_order(std::initializer_list<SafetyMember> members) {
  Bytes input(labels::CALL_SAFETY.begin(), labels::CALL_SAFETY.end());
  for (const auto& m : members) {
    // Each record is a 2-byte big-endian length, the user id and the 32-byte key. The length keeps
    // the end of an id from being confused with the start of its key; ids passed here must stay
    // below 65536 bytes.
    input.push_back(static_cast<std::uint8_t>(m.user_id.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(m.user_id.size()));
    input.insert(input.end(), m.user_id.begin(), m.user_id.end());
    input.insert(input.end(), m.key.begin(), m.key.end());
  }
  return safety_digits(sha256(input));
}

std::string call_code(std::vector<SafetyMember> members) {
  auto r = call_safety_code(members);
  EXPECT_TRUE(r.ok());
  // On failure the expectation above is recorded and an empty string is returned, so the value of
  // a failed result is not read.
  return r.ok() ? *r : std::string();
}

}  // namespace

TEST(Safety, Digits) {
  struct Case {
    std::initializer_list<std::uint8_t> head;
    const char* first_group;
  };
  // Three bytes form a big-endian number taken modulo 10000: ffffff is 16777215 and gives 7215,
  // 0f4240 is 1000000 and gives 0000, 98967f is 9999999 and gives 9999. Leading zeros are kept.
  for (auto c : {Case{{0xff, 0xff, 0xff}, "7215"}, Case{{0x00, 0x00, 0x01}, "0001"}, Case{{0x0f, 0x42, 0x40}, "0000"},
                 Case{{0x98, 0x96, 0x7f}, "9999"}}) {
    EXPECT_EQ(safety_digits(digest_starting(c.head)).substr(0, 4), c.first_group);
  }
  EXPECT_EQ(safety_digits(Digest{}), "0000 0000 0000 0000 0000 0000");
  // Group i comes from bytes 3i..3i+2; bytes from 18 on are not used.
  Digest d{};
  // Byte 17 is the lowest byte of the sixth group, bytes 15 to 17, so 7 shows up as 0007.
  d[17] = 7;
  d[18] = 0xff;
  d[31] = 0xff;
  EXPECT_EQ(safety_digits(d), "0000 0000 0000 0000 0000 0007");
}

TEST(Safety, MemberCodeHashesTheTextAsPassed) {
  std::string uid = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  Bytes input(labels::SAFETY.begin(), labels::SAFETY.end());
  input.insert(input.end(), uid.begin(), uid.end());
  auto code = safety_code(uid);
  EXPECT_EQ(code, safety_digits(sha256(input)));
  // Six groups of four digits and five spaces make 29 characters.
  EXPECT_EQ(code.size(), 29u);
  // The text is hashed without trimming, so callers must pass the user id in one fixed form or the
  // two sides will see different codes.
  EXPECT_NE(safety_code(uid + "\n"), code);
}

TEST(Safety, CallCodeIgnoresOrder) {
  SafetyMember a{"alice", key_of(1)}, b{"bob", key_of(2)}, c{"carol", key_of(3)};
  auto expected = hashed_in_order({a, b, c});
  EXPECT_EQ(call_code({a, b, c}), expected);
  EXPECT_EQ(call_code({c, a, b}), expected);
  EXPECT_EQ(call_code({b, c, a}), expected);
}

TEST(Safety, CallCodeSortRules) {
  // A user id that is a prefix of another comes first.
  SafetyMember a{"a", key_of(9)}, ab{"ab", key_of(9)};
  EXPECT_EQ(call_code({ab, a}), hashed_in_order({a, ab}));
  // Equal user ids: the smaller key first.
  SafetyMember k1{"u", key_of(1)}, k2{"u", key_of(2)};
  EXPECT_EQ(call_code({k2, k1}), hashed_in_order({k1, k2}));
  // Bytes compare unsigned: 0x80 sorts after "A".
  SafetyMember high{"\x80", key_of(0)}, low{"A", key_of(0)};
  EXPECT_EQ(call_code({high, low}), hashed_in_order({low, high}));
}

TEST(Safety, CallCodeKeepsDuplicatesAndEmptyList) {
  SafetyMember a{"alice", key_of(1)};
  EXPECT_EQ(call_code({a, a}), hashed_in_order({a, a}));
  // A member listed twice is hashed twice, so the code also depends on how often an entry appears.
  EXPECT_NE(call_code({a, a}), call_code({a}));
  EXPECT_EQ(call_code({}), safety_digits(sha256(labels::CALL_SAFETY)));
}

TEST(Safety, CallCodeRefusesUserIdBeyondSixteenBits) {
  SafetyMember fits{std::string(65535, 'x'), key_of(1)};
  EXPECT_TRUE(call_safety_code(std::vector<SafetyMember>{fits}).ok());
  SafetyMember over{std::string(65536, 'x'), key_of(1)};
  // One oversized user id fails the whole call, even though the other member fits.
  EXPECT_FALSE(call_safety_code(std::vector<SafetyMember>{fits, over}).ok());
}
