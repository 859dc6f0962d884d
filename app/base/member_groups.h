#pragma once
// The member list's contents, worked out from a server's record each frame:
// the members sorted by rank and name, split into the hoisted roles' groups,
// "ONLINE" and "OFFLINE"; each member's name colour and hover text. Pure.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/state/server_state.h"

namespace tovra::app {

// Base-role name colours when no held role has a colour.
inline constexpr std::uint32_t kMemberName = 0xeee6df;
inline constexpr std::uint32_t kAdminName = 0xec8f63;
inline constexpr std::uint32_t kOwnerName = 0xf5b041;

struct MemberGroup {
  std::string title;
  std::vector<const Member*> members;  // into the server's member map
  bool online = true;
};

// Rank (highest first), then the lower-cased names byte by byte; equal keys
// keep the member map's order. Groups without members are left out.
std::vector<MemberGroup> member_groups(const state::ServerState& server);

// The colour of the first held role (role order) with a colour, else by
// base role. 0xRRGGBB.
std::uint32_t name_colour(const state::ServerState& server, const Member& m);
// "{name}\nSafety code: {code}" and "\nRoles: a, b" when roles are held.
std::string member_tooltip(const state::ServerState& server, const Member& m);
// A channel value times 0.45, rounded: the offline group's dimming.
std::uint8_t dim_channel(std::uint8_t value);
// "{} — {}".
std::string group_header_text(const MemberGroup& g);

}  // namespace tovra::app
