#pragma once
// The menus about one member of a server: the member list's (message, the
// friend entries, the safety code, the Roles submenu, admin, kick and ban)
// and the voice participant's (the profile card, then the member actions:
// message, the user's volume, the friend entries, the safety code, kick).
// Every rank and permission test goes through the server record's queries
// and needs the own member record; the server checks every request again.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/list_state.h"
#include "app/toolkit/menu_entries.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::chat {

struct MemberMenuInput {
  std::string server_key;
  std::string user_id;
  std::string name;
  MemberRole member_rank = MemberRole::Member;
  MemberRole own_rank = MemberRole::Member;  // member while the own record is absent
  bool is_self = false;
  bool outranks = false;
  bool can_message = false;
  const state::ServerState* server = nullptr;
  const state::SharedState* shared = nullptr;
};
// The inputs as the member list works them out for `member`.
MemberMenuInput member_menu_input(const state::ServerState& server, const state::SharedState& shared,
                                  const Member& member);

app::MenuEntries member_menu(const MemberMenuInput& in, std::vector<app::UiAction>& actions);

// The roles the own user may give or take, in the server's role order.
std::vector<const RoleDef*> manageable_roles(const state::ServerState& server);
// Whether the member menu offers "Roles".
bool roles_offered(const MemberMenuInput& in);
// The complete list a toggled box sends: the member's ids in stored order
// with the role appended (checked) or every occurrence removed (unchecked).
std::vector<std::int64_t> toggled_roles(std::vector<std::int64_t> current, std::int64_t role, bool checked);

// The member actions under a participant's "Profile"; each acting entry
// closes the menu (entries.h).
app::MenuEntries member_actions(const std::string& server_key, const std::string& user_id,
                                const state::SharedState& shared, const state::ServerState& server,
                                std::vector<app::UiAction>& actions);
app::MenuEntries participant_menu(std::vector<app::UiAction>& actions, const std::string& server_key,
                                  const std::string& user_id, ImVec2 row_min, ImVec2 row_max,
                                  const state::SharedState& shared, const state::ServerState& server,
                                  std::optional<app::ProfileCardTarget>& profile_slot);

}  // namespace tovra::chat
