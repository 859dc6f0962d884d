#pragma once
// The user's own profile picture as the engine keeps it in memory (the
// bytes of avatar.png), shared with whoever draws it without a copy.
#include <cstdint>
#include <string>
#include <vector>

namespace tovra {

struct OwnPicture {
  std::vector<std::uint8_t> bytes;
  std::string digest;  // SHA-256 of the bytes, lower-case hex: a key that changes with the picture
};

}  // namespace tovra
