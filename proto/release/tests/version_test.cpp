/*
 * Runs is_newer_version over a table of version pairs, covering prefixes, uneven lengths, words in
 * place of numbers and the 64-bit limit.
 */
#include <gtest/gtest.h>

#include "proto/release/version.h"

using tovra::update::is_newer_version;

TEST(ReleaseVersion, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // A false alone does not mean equal: equality shows as false in both directions, as with "1.2"
  // and "1.2.0", while "1.2.3" and "1.2.3-beta" give false one way and true the other.
  const Case cases[] = {
      {"1.2.4", "1.2.3", true},
      {"1.2.3", "1.2.4", false},
      {"1.10.0", "1.9.9", true},
      {"2", "1.99.99", true},
      {"1.2.3", "1.2.3", false},
      {"v1.2.4", "1.2.3", true},
      {"1.2.4", "v1.2.3", true},
      {"vv1.2.3", "1.2.3", false},
      {" v1.2.3\n", "1.2.3", false},
      {"V1.2.3", "1.2.3", false},  // only a lower-case "v" is dropped; "V1" counts as 0
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2.3.1", "1.2.3", true},
      {"1.2.3-beta", "1.2.3", true},
      {"1.2.3", "1.2.3-beta", false},
      {"1.2.3+7", "1.2.3.6", true},
      {"1.x.3", "1.0.3", false},
      {"1.x.4", "1.0.3", true},
      {"1.18446744073709551616", "1.0", false},  // too large: counts as 0
      {"1.18446744073709551615", "1.0", true},
      {"", "0.0.0", false},
      {"0.0.1", "", true},
      {"0.6.4", "0.6.3", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}
