/*
 * Turns SHA-256 digests into short decimal codes for people to compare. Both code functions feed a
 * label and then their data to one hash, and finish in safety_digits. The call code first puts its
 * members into a fixed order, so ends that hold the same records in different orders hash
 * identical bytes.
 */
#include "proto/crypto/safety.h"

#include <algorithm>

#include <fmt/format.h>
#include <sodium.h>

#include "proto/crypto/constants.h"

namespace tovra::crypto {
namespace {

// Plain char may be signed, which would sort bytes from 0x80 up before ASCII on some platforms and
// give the two ends different codes.
bool bytes_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

}  // namespace

std::string safety_digits(const Digest& digest) {
  std::string out;
  out.reserve(29);
  for (int i = 0; i < 6; ++i) {
    // Bytes 0x00 0x27 0x11 make 10001, which modulo 10,000 is 1 and prints as "0001".
    std::uint32_t v = (std::uint32_t{digest[3 * i]} << 16) | (std::uint32_t{digest[3 * i + 1]} << 8) |
                      std::uint32_t{digest[3 * i + 2]};
    if (i > 0) out += ' ';
    out += fmt::format("{:04}", v % 10000);
  }
  return out;
}

std::string safety_code(ByteView user_id) {
  detail::ensure_sodium();
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const std::uint8_t*>(labels::SAFETY.data()), labels::SAFETY.size());
  crypto_hash_sha256_update(&st, user_id.data(), user_id.size());
  Digest d;
  crypto_hash_sha256_final(&st, d.data());
  return safety_digits(d);
}

Result<std::string> call_safety_code(std::span<const SafetyMember> members) {
  // Sorting pointers leaves the caller's span untouched and copies no strings; they stay valid
  // because members outlives this call.
  std::vector<const SafetyMember*> order;
  order.reserve(members.size());
  for (const auto& m : members) {
    if (m.user_id.size() > 0xFFFF)
      return make_error(fmt::format("user id too long for the call safety code ({} bytes)", m.user_id.size()));
    order.push_back(&m);
  }
  std::sort(order.begin(), order.end(), [](const SafetyMember* a, const SafetyMember* b) {
    if (a->user_id != b->user_id) return bytes_less(a->user_id, b->user_id);
    // Breaks ties when one user id appears with several keys, so the order is still independent of
    // the input.
    return a->key < b->key;  // std::array compares its unsigned bytes in order
  });
  detail::ensure_sodium();
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const std::uint8_t*>(labels::CALL_SAFETY.data()),
                            labels::CALL_SAFETY.size());
  for (const SafetyMember* m : order) {
    // The length marks where the variable-length id ends and the key begins; 43 is written as 0x00
    // 0x2B. The size check above ensures it fits.
    std::uint8_t len[2] = {static_cast<std::uint8_t>(m->user_id.size() >> 8),
                           static_cast<std::uint8_t>(m->user_id.size())};
    crypto_hash_sha256_update(&st, len, 2);
    crypto_hash_sha256_update(&st, reinterpret_cast<const std::uint8_t*>(m->user_id.data()), m->user_id.size());
    crypto_hash_sha256_update(&st, m->key.data(), m->key.size());
  }
  Digest d;
  crypto_hash_sha256_final(&st, d.data());
  return safety_digits(d);
}

}  // namespace tovra::crypto
