#pragma once
// The panels of a selected server: its left column (the user and call
// panels, the header with the server's name, the status box while it is
// not connected, the channel list), its central area (the open channel, or
// the line saying why there is none) and the member list's scroll area,
// with the two tests that put an online member in a role's group or in the
// plain online group.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <optional>
#include <vector>

#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "app/chat/chat_groups.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct Drafts;
struct FrameContext;
struct ListState;
struct NavState;

void server_column(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                   Drafts& drafts, ListState& lists, const state::ServerState& server, const state::SharedState& s,
                   std::vector<UiAction>& actions);
// The server's name and its menu, whose entries open `dialog`.
void server_header_row(std::optional<ModalDialog>& dialog, const state::ServerState& server,
                       std::vector<UiAction>& actions);
// The status text and "Retry now" (one Reconnect per click).
void connection_box(const state::ServerState& server, const std::string& text, std::vector<UiAction>& actions);
// The box's fill: #4A1F1F for a failure, else #2F2823.
std::uint32_t connection_box_fill(bool failed);
void server_central(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                    const state::SharedState& s, std::vector<UiAction>& actions);
void member_list_area(const FrameContext& ctx, const state::ServerState& server, const state::SharedState& s,
                      std::vector<UiAction>& actions);

// The member is online and the first hoisted role it holds, in the server's
// role order, is `role`.
bool in_role_group(const state::ServerState& server, const Member& member, const RoleDef& role);
// The member is online and holds no hoisted role.
bool in_online_group(const state::ServerState& server, const Member& member);

}  // namespace tovra::app
