#pragma once
// The role editor's list of a server's roles: a row per role with its colour
// dot, name and how many members hold it; a click loads the role into the
// editor's working copy.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/state/server_state.h"

namespace tovra::app::dialogs {

// The role being edited, as the role editor keeps it.
struct RoleDraft {
  std::string name;
  std::int64_t id = 0;
  std::uint64_t perms = 0;
  bool hoist = false;
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const RoleDraft&) const = default;
};

void role_list(const state::ServerState& server, std::optional<RoleDraft>& draft);

// "1 person", else "{} people".
std::string people_count(std::size_t n);
// Members of the server holding the role.
std::size_t role_holders(const state::ServerState& server, std::int64_t role);
// The working copy of a role.
RoleDraft draft_of(const RoleDef& role);

}  // namespace tovra::app::dialogs
