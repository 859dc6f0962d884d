#pragma once
// The server rail at the window's left edge: the home button with its
// badge, bubbles for unread direct conversations, the update button, one
// button per joined server (icon or initials, pill, badge, connection mark,
// right-click menu) and "Add a server". It keeps no state: everything is
// worked out from the shared state each frame by the rules below.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct FrameContext;
struct NavState;
struct CallViewState;
struct NavState;

void server_rail(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                 const state::SharedState& s, std::vector<UiAction>& actions);

// The rules the rail draws by.
// Unread counts of every direct conversation plus the friend requests
// waiting; muted and blocked conversations count too.
std::uint64_t home_badge_count(const state::SharedState& s);
struct UnreadBubble {
  const state::ServerState* server;
  const Dm* dm;
  std::uint32_t count;
};
// Server order, then conversation order: unread, not muted, the other
// member not blocked; at most five.
std::vector<UnreadBubble> unread_bubbles(const state::SharedState& s);
// The first character of each of the first two words, upper-cased.
std::string server_initials(std::string_view name);
// Unread counts of the server's channels that are not direct conversations.
std::uint64_t server_badge_count(const state::ServerState& server);
// Whether a channel that is not a direct conversation is unread.
bool server_has_unread(const state::ServerState& server);
// Pill height in points: 40 selected, 20 hovered, 8 unread, else 0.
float server_pill(bool selected, bool hovered, bool unread);
// The connection mark's inner colour; none while connected.
std::optional<std::uint32_t> connection_mark(const state::ConnStatus& status);
// A click on a server button: selects it, and hides the call stage unless
// it is the call's server.
void select_rail_server(NavState& nav, CallViewState& call_view, const state::SharedState& s, const std::string& key);

}  // namespace tovra::app
