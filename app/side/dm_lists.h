#pragma once
// The home view's lists: the left column with "Friends" and every direct
// conversation of every server, and the friends page's rows (the relations
// of a tab, and the people an add-friend search finds).
//
// Thread: the GUI thread, under the shared state's read lock.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/nav_state.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "app/ui/unread_summary.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// The left column: "Friends" (closes the open conversation) and the
// conversations, one of which `nav` opens.
void dm_home_list(NavState& nav, const PictureSource& pictures, const state::SharedState& s,
                  std::vector<UiAction>& actions);
using RelationEntry = std::pair<std::string, RelationKind>;  // user id, kind
void friend_rows(const std::vector<RelationEntry>& entries, const std::vector<KnownPerson>& people,
                 const state::SharedState& s, const PictureSource& pictures, std::vector<UiAction>& actions);
void add_friend_rows(const std::vector<KnownPerson>& people, const state::SharedState& s, const PictureSource& pictures,
                     std::vector<UiAction>& actions);

// The pure rules of these lists.
// A count in a round badge: 99 and more read "99".
std::string capped_count(std::uint64_t n);
// The first connected server that already has a conversation with the
// user, else the first connected one with "dms" where the user is a member.
std::optional<std::string> message_server(const state::SharedState& s, const std::string& user);
// The conversations the left column lists: every one with a message, and the
// selected one; and whether conversations exist on more than one server.
struct DmRow {
  const state::ServerState* server;
  const Dm* dm;
};
std::vector<DmRow> dm_rows(const state::SharedState& s, const std::optional<std::pair<std::string, std::int64_t>>& selected);
bool dms_on_several_servers(const state::SharedState& s);
// A relation's status line ("Online", "Incoming Friend Request", ...).
std::string relation_status(RelationKind kind, bool online);

}  // namespace tovra::app
