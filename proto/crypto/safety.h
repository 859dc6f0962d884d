#pragma once
// Safety codes: six groups of four decimal digits that two people compare
// over another channel to check that they see the same keys. Pure functions,
// any thread.
#include <span>
#include <string>
#include <vector>

#include "proto/crypto/bytes.h"
#include "proto/crypto/digest.h"
#include "proto/result.h"

namespace tovra::crypto {

// One member of a call as this end accepted it.
struct SafetyMember {
  std::string user_id;
  PublicKey key{};  // the member's X25519 session public key
};

// Renders the first 18 bytes of a digest: for each of six groups, three bytes
// as a 24-bit big-endian number modulo 10,000, four digits with leading
// zeros; groups joined by one space (29 characters).
std::string safety_digits(const Digest& digest);

// A member's safety code: SHA-256 of the safety label followed directly by
// the bytes as passed (callers pass the user id text, not the decoded key).
std::string safety_code(ByteView user_id);

// A call's safety code, the same whatever order the records come in: records
// sorted by user id bytes (unsigned, a prefix first), then key bytes; SHA-256
// of the call-safety label, then per record a 16-bit big-endian user id
// length, the user id and the 32 key bytes. Duplicates are hashed as given.
// Error: a user id of 65,536 bytes or more (its length does not fit).
Result<std::string> call_safety_code(std::span<const SafetyMember> members);

}  // namespace tovra::crypto
