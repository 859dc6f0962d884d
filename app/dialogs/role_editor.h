#pragma once
// The Roles tab of the server settings: the role list with "Create role" on
// the left, the picked role's form on the right (name, colour, grouping,
// permissions, save, move, delete). Edits live in the App's one role draft
// until "Save changes"; nothing is sent while typing. A role the own user
// may not manage shows its form inert.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/toolkit/role_list.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/server_state.h"

namespace tovra::app::dialogs {

struct PermissionRow {
  const char* name;
  std::uint64_t bit;
  const char* help;
};
// The permission rows in display order.
extern const PermissionRow kPermissionRows[8];
inline constexpr std::uint32_t kRoleSwatches[9] = {0x1abc9c, 0x2ecc71, 0x3498db, 0x9b59b6, 0xe91e63,
                                                   0xf1c40f, 0xe67e22, 0xe74c3c, 0x95a5a6};
inline constexpr std::size_t kRoleNameChars = 32;

// The bits the own user may give: none for a non-member, all eight for an
// owner or admin, else the OR of the own roles' bits.
std::uint64_t own_role_bits(const state::ServerState& server);
// Whether "Save changes" may send: the trimmed name is not empty and the
// draft differs from the stored role.
bool role_savable(const RoleDraft& draft, const RoleDef& role);
// The draft's colour as 0xRRGGBB.
std::uint32_t draft_colour(const RoleDraft& draft);

// Edits `draft`, the App's one role draft (it outlives the dialog).
void role_editor(std::optional<RoleDraft>& draft, const state::ServerState& server, std::vector<UiAction>& actions);

}  // namespace tovra::app::dialogs
