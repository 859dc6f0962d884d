#pragma once
// The modal dialogs' contents: dialogs::draw_modal draws the arm of the
// open dialog's kind from a copy, inside the modal window. The arms act
// only by pushing commands, setting the close flag or replacing the App's
// open dialog; editing arms store their edited copy back at the end of the
// frame unless the dialog closed (Join keeps only its link, and only while
// it is still the open dialog; the opened link, Invite and Leave never).
// The create-a-server wizard, the server settings and the share picker are
// drawn by their own windows; the settings window is settings_window.h.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct CallViewState;
struct DialogState;
struct Drafts;
struct FrameContext;
struct ListState;
}

namespace tovra::app::dialogs {

// What every arm gets, in this order: the frame's commands (append only),
// the close flag (false at the start of each frame), the frame (engine,
// clock, pictures), the state groups the arms change (the open dialog,
// wizard and settings copy; the emoji drafts; the drafts; the share
// preview) and the shared state (read only).
struct DialogContext {
  std::vector<UiAction>& actions;
  bool& close_requested;
  const FrameContext& ctx;
  DialogState& dialog_state;
  ListState& lists;
  Drafts& drafts;
  CallViewState& call_view;
  const state::SharedState& s;
};

// Draws the arm of `shown`'s kind.
void draw_modal(const ModalDialog& shown, DialogContext& cx);

// The arms of this module (each sets its content width first).
void join_server(modal::JoinServer d, DialogContext& cx);
void opened_link(const modal::OpenedLink& d, DialogContext& cx);
void add_server(DialogContext& cx);
void create_channel(modal::CreateChannel d, DialogContext& cx);
void edit_channel(modal::EditChannel d, DialogContext& cx);
void invite(const modal::Invite& d, DialogContext& cx);
void leave_server(const modal::LeaveServer& d, DialogContext& cx);
void report_bug(modal::ReportBug d, DialogContext& cx);
void bug_reports(modal::BugReports d, DialogContext& cx);

// The arms drawn by their own windows: the server settings are
// server_settings.cpp, the create-a-server wizard create_window.cpp, the
// share picker share_picker.cpp.
void create_server_window(DialogContext& cx);
void server_settings_window(const modal::ServerSettings& d, DialogContext& cx);
void share_screen_picker(const modal::ShareScreen& d, DialogContext& cx);

// Limits of "Report a bug".
inline constexpr std::size_t kBugTitleChars = 140;
inline constexpr std::size_t kBugDetailsChars = 7000;
// The name box's hint of "Create channel" for a kind.
const char* channel_name_hint(ChannelKind kind);
// Whether a report has something to send.
bool report_sendable(const modal::ReportBug& d);
// Surrounding white space removed (ASCII and Unicode white space).
std::string trimmed(std::string_view text);

}  // namespace tovra::app::dialogs
