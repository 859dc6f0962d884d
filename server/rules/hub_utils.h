#pragma once
// Small routines of the community hub that need none of its state: invite
// codes from random bytes, storage quotas from the environment, a member's
// rank among roles, and trimming the member list of an oversized "ready"
// event. Pure functions (env_mib reads the environment); any thread.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/records.h"

namespace tovra::hub {

// The 31 symbols of invite codes: lower-case letters without i, l and o,
// then the digits 2 to 9. Nothing that reads as another symbol.
inline constexpr std::string_view kInviteAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// Symbol counts that invite makers ask for; an owner invite is written as
// "owner-" followed by its code.
inline constexpr std::size_t kInviteCodeLength = 10;
inline constexpr std::size_t kOwnerInviteCodeLength = 16;

// An invite code of min(symbols, bytes.size()) symbols: each byte, in order,
// picks the alphabet symbol at (byte mod 31). Callers fill `bytes` from the
// random source (32 bytes, so the cap never bites).
std::string code_from_bytes(std::span<const std::uint8_t> bytes, std::size_t symbols);

// Environment variables of the storage quotas and their defaults in MiB.
inline constexpr const char* kEnvStorage = "TOVRA_STORAGE_MB";
inline constexpr std::uint64_t kDefaultStorageMib = 5120;
inline constexpr const char* kEnvUserStorage = "TOVRA_USER_STORAGE_MB";
inline constexpr std::uint64_t kDefaultUserStorageMib = 1024;
inline constexpr const char* kEnvUserUploadPerHour = "TOVRA_USER_UPLOAD_MB_PER_HOUR";
inline constexpr std::uint64_t kDefaultUserUploadPerHourMib = 400;

// A quota in bytes from the environment variable `name`, read anew on each
// call: the value must be exactly an optional "+" and one or more ASCII
// digits (nothing trimmed) of at most 2^64 - 1; it counts MiB. Unset,
// non-UTF-8 or invalid values give `default_mib` MiB, silently. "0" gives 0.
// A number of MiB whose byte count does not fit in 64 bits saturates to
// UINT64_MAX (a huge quota), never wraps to a small one.
std::uint64_t env_mib(const char* name, std::uint64_t default_mib);

// The same rule over a value already read (nullptr when unset).
std::uint64_t mib_from_text(const char* value, std::uint64_t default_mib);

// The largest of `start` and the positions of those `roles` whose id is in
// `member_role_ids`; every role given is looked at. The dispatcher passes the
// roles after the member's first held role, with that role's position as
// `start`.
std::int64_t highest_role_position(std::span<const RoleDef> roles, std::span<const std::int64_t> member_role_ids,
                                   std::int64_t start);

// Removes from `members` the entries whose position is in `marked`; the
// entry at index i has position `counter` + i, and `counter` ends advanced by
// the list's original length. Kept entries stay in order.
void retain_unmarked(std::vector<Member>& members, std::uint64_t& counter, const std::set<std::uint64_t>& marked);

}  // namespace tovra::hub
