/*
 * Pins down the hub helpers with literal expected values: how bytes become invite codes, how a
 * size in MiB is read from the environment, how a member's top role position is found and how
 * marked list entries are dropped. The tests share no fixture; the one piece of process-wide state
 * is an environment variable, which its test removes before it ends. Two helpers take a start
 * value from the caller, a floor for the role position and a running counter for list positions,
 * so the cases vary that start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "server/rules/hub_utils.h"

using namespace tovra;

TEST(InviteCode, MapsBytesModulo31) {
  std::vector<std::uint8_t> bytes = {0, 30, 31, 255};
  // Each byte picks the symbol at its value modulo 31: 30 gives the last symbol, 31 wraps to the
  // first, and 255 = 8 * 31 + 7 gives the eighth, h. Four bytes yield four symbols even when ten
  // are asked for.
  EXPECT_EQ(hub::code_from_bytes(bytes, 10), "a9ah");
  EXPECT_EQ(hub::code_from_bytes(bytes, 2), "a9");
  EXPECT_EQ(hub::code_from_bytes(bytes, 0), "");

  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string code = hub::code_from_bytes(all, 256);
  ASSERT_EQ(code.size(), 256u);
  // Symbols a..h come from 9 byte values each, the rest from 8.
  for (char symbol : hub::kInviteAlphabet) {
    // 256 = 8 * 31 + 8, so remainders 0 to 7 occur once more than the others.
    auto n = std::count(code.begin(), code.end(), symbol);
    EXPECT_EQ(n, hub::kInviteAlphabet.find(symbol) < 8 ? 9 : 8) << symbol;
  }
  std::vector<std::uint8_t> random32(32, 200);
  EXPECT_EQ(hub::code_from_bytes(random32, hub::kOwnerInviteCodeLength).size(), 16u);
  EXPECT_EQ(hub::code_from_bytes(random32, hub::kInviteCodeLength).size(), 10u);
  for (char c : std::string("ilo01")) EXPECT_EQ(hub::kInviteAlphabet.find(c), std::string_view::npos);
}

TEST(EnvMib, ReadsPlainDecimalMibOrTheDefault) {
  constexpr std::uint64_t kDefault = 400ull << 20;
  // 17592186044415 is 2^44 - 1, which shifted by 20 bits is 2^64 - 2^20 and still fits. One MiB
  // more would be 2^64 and gives this maximum instead of wrapping to 0.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case { const char* value; std::uint64_t bytes; };
  // The 0xFF case is split into two literals because a hex escape would otherwise swallow the
  // digits 1 and 2 that follow it.
  const Case cases[] = {
      {"12", 12ull << 20},
      {"+12", 12ull << 20},
      {"0", 0},
      {"007", 7ull << 20},
      {"-12", kDefault},
      {" 12", kDefault},
      {"12 ", kDefault},
      {"12MB", kDefault},
      {"1_000", kDefault},
      {"1.5", kDefault},
      {"", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"++12", kDefault},
      {"\xFF" "12", kDefault},                       // not UTF-8
      {"\xEF\xBC\x91\xEF\xBC\x92", kDefault},        // full-width digits
      {"18446744073709551616", kDefault},            // above 2^64 - 1: invalid
      {"17592186044415", 17592186044415ull << 20},   // largest that fits
      {"17592186044416", kMax},                      // 2^44 MiB: saturates
      {"18446744073709551615", kMax},
  };
  const char* name = "TOVRA_RULES_TEST_QUOTA_MB";
  for (const Case& c : cases) {
    ASSERT_EQ(::setenv(name, c.value, 1), 0);
    EXPECT_EQ(hub::env_mib(name, 400), c.bytes) << '"' << c.value << '"';
  }
  ::unsetenv(name);
  EXPECT_EQ(hub::env_mib(name, 400), 419430400u);
  EXPECT_EQ(hub::env_mib(name, hub::kDefaultStorageMib), 5120ull << 20);
  // A huge default saturates too.
  EXPECT_EQ(hub::mib_from_text(nullptr, std::uint64_t{1} << 50), kMax);
}

TEST(HighestRolePosition, LargestHeldPositionFromStart) {
  std::vector<RoleDef> roles = {
      {.id = 1, .name = "a", .position = 3},
      {.id = 2, .name = "b", .position = 7},
      {.id = 3, .name = "c", .position = -5},
      {.id = 4, .name = "d", .position = 100},
  };
  std::vector<std::int64_t> held = {1, 2};
  EXPECT_EQ(hub::highest_role_position(roles, held, 3), 7);
  // Role 9 is not in the list, so the start value comes back unchanged.
  EXPECT_EQ(hub::highest_role_position(roles, std::vector<std::int64_t>{9}, 42), 42);
  EXPECT_EQ(hub::highest_role_position(roles, std::vector<std::int64_t>{3}, -10), -5);
  // The start is a floor: -5 is below -1, so the held role does not lower the result.
  EXPECT_EQ(hub::highest_role_position(roles, std::vector<std::int64_t>{3}, -1), -1);
  EXPECT_EQ(hub::highest_role_position({}, held, std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
  // The walk goes to the end: a later, higher held role wins.
  EXPECT_EQ(hub::highest_role_position(roles, std::vector<std::int64_t>{4, 1}, 0), 100);
}

TEST(RetainUnmarked, DropsMarkedPositionsKeepsOrder) {
  auto list = [] {
    std::vector<Member> m(4);
    for (int i = 0; i < 4; ++i) m[i].user_id = "u" + std::to_string(i);
    return m;
  };
  auto ids = [](const std::vector<Member>& m) {
    std::string s;
    for (const Member& x : m) s += x.user_id + " ";
    return s;
  };

  auto members = list();
  std::uint64_t counter = 0;
  hub::retain_unmarked(members, counter, {0, 2});
  EXPECT_EQ(ids(members), "u1 u3 ");
  // The counter advances once per member seen, dropped ones included.
  EXPECT_EQ(counter, 4u);

  members = list();
  counter = 0;
  hub::retain_unmarked(members, counter, {});
  EXPECT_EQ(ids(members), "u0 u1 u2 u3 ");
  EXPECT_EQ(counter, 4u);

  // Positions continue from the counter across calls.
  members = list();
  counter = 10;
  // The four members sit at positions 10 to 13, so marks 11 and 13 drop u1 and u3 while 3 and 99
  // match nothing.
  hub::retain_unmarked(members, counter, {3, 11, 13, 99});
  EXPECT_EQ(ids(members), "u0 u2 ");
  EXPECT_EQ(counter, 14u);
}
