#pragma once
// The permission bits of roles and members, and the ranks of the role
// hierarchy. The server checks requests against them; the client reads them
// to show what the own member may do. Pure values, any thread.
#include <cstdint>
#include <limits>

namespace tovra {

// The 8-bit permission set of a role and of a member.
enum class Permissions : std::uint8_t {
  None = 0,
  MANAGE_CHANNELS = 0x01,
  KICK_MEMBERS = 0x02,
  BAN_MEMBERS = 0x04,
  MANAGE_MESSAGES = 0x08,
  MANAGE_ROLES = 0x10,
  MANAGE_SERVER = 0x20,
  MENTION_EVERYONE = 0x40,  // shown by clients; the server checks nothing against it
  MANAGE_EMOJI = 0x80,
  All = 0xFF,
};

constexpr Permissions operator|(Permissions a, Permissions b) {
  return static_cast<Permissions>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr Permissions operator&(Permissions a, Permissions b) {
  return static_cast<Permissions>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}
constexpr Permissions operator~(Permissions a) { return static_cast<Permissions>(~static_cast<std::uint8_t>(a)); }
// Whether `set` holds every bit of `bits`.
constexpr bool has(Permissions set, Permissions bits) { return (set & bits) == bits; }
// The low 8 bits of a perms number; higher bits are dropped.
constexpr Permissions permissions_from(std::uint64_t perms) { return static_cast<Permissions>(perms & 0xFF); }

// Ranks for hierarchy checks: owner above admin above every role position;
// a member without roles (or a non-member) is below everyone.
inline constexpr std::int64_t kOwnerRank = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kAdminRank = kOwnerRank - 1;
inline constexpr std::int64_t kNoRank = std::numeric_limits<std::int64_t>::min();

}  // namespace tovra
