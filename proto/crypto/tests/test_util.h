/*
 * Turns hex literals into the byte vectors, fixed-size arrays and secret keys the tests need. Each
 * helper builds on the one before it, and bad input throws, so a mistyped literal stops the test
 * instead of feeding it wrong data.
 */
#pragma once
// Helpers shared by the crypto tests.
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "proto/crypto/bytes.h"

namespace tovra::crypto::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    // Upper and lower case are both accepted; "a0" becomes 10 * 16 + 0 = 160.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  auto v = from_hex(hex);
  // Checked before the copy, which would otherwise run past the end of the array.
  if (v.size() != N) throw std::invalid_argument("wrong hex length");
  std::array<std::uint8_t, N> a;
  std::copy(v.begin(), v.end(), a.begin());
  return a;
}

inline SecretKey secret_from_hex(std::string_view hex) {
  auto a = array_from_hex<32>(hex);
  return SecretKey(std::span<const std::uint8_t, 32>(a));
}

}  // namespace tovra::crypto::testing
