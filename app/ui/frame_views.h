#pragma once
// The views the frame places in its panels and windows; each hands over to
// the module that draws it.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::chat {
struct ChatGroups;
}

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct Drafts;
struct FrameContext;
struct ListState;
struct NavState;
struct Texture;

// Each is handed the frame and the state groups it draws from and changes;
// the conversation views take them all as chat::ChatGroups.
void welcome_screen(DialogState& dialog_state, Drafts& drafts, const state::SharedState& s,
                    std::vector<UiAction>& actions);
void home_sidebar_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                        Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions);
void home_main_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::SharedState& s,
                     std::vector<UiAction>& actions);
// The connection line, the channel list and the call status strips.
void server_sidebar_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                          Drafts& drafts, ListState& lists, const state::ServerState& server,
                          const state::SharedState& s, std::vector<UiAction>& actions);
void member_panel(const FrameContext& ctx, const state::ServerState& server, const state::SharedState& s,
                  std::vector<UiAction>& actions);
void server_main_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                       const state::SharedState& s, std::vector<UiAction>& actions);
void stage_panel(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                 const state::ServerState& server, const state::SharedState& s, std::vector<UiAction>& actions);
void stage_chat_panel(const FrameContext& ctx, const chat::ChatGroups& chat, const state::ServerState& server,
                      const state::SharedState& s, std::vector<UiAction>& actions);

// The per-frame windows after the dialog; each draws only while it has
// something to show. The crop window is crop_window.cpp.
void image_crop_window(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions);
void profile_card(const FrameContext& ctx, ListState& lists, const state::SharedState& s,
                  std::vector<UiAction>& actions);

// The call status strips' rows. A click on the status row goes to the
// call's server with the stage shown; "Share your screen" opens the picker.
void voice_status_row(NavState& nav, CallViewState& call_view, const state::ServerState* server,
                      const state::VoiceView& call, const std::string& channel_name, std::vector<UiAction>& actions);
void call_controls_row(DialogState& dialogs, const state::VoiceView& call, std::vector<UiAction>& actions);
// The compact strip's row: the signal glyph (amber while joining, green once
// in the call), the channel's name and where the call stands.
void voice_strip_row(const std::string& channel_name, bool in_call);

}  // namespace tovra::app
