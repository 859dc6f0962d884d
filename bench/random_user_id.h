#pragma once
// Like a real user id: 43 characters of URL-safe Base64 of a random key.
#include <random>
#include <string>

namespace tovra::bench {

inline std::string random_user_id(std::mt19937& rng) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s(43, 'A');
  for (char& c : s) c = alphabet[rng() % 64];
  return s;
}

}  // namespace tovra::bench
