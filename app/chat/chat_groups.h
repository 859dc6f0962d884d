#pragma once
// The App's state groups the conversation views draw from and change: the
// navigation (viewed channel), the dialogs (an open dialog covers the
// composer), the drafts and their attachments, the lists' memory, the
// composer's state and the conversations' memory. Handed down with the
// frame's FrameContext; the views change nothing else of the App.
//
// Lifetime: borrows from the App for one frame. Thread: the GUI thread.
namespace tovra::app {
struct DialogState;
struct Drafts;
struct ListState;
struct NavState;
}  // namespace tovra::app

namespace tovra::chat {

struct ComposerState;
struct ConversationState;

struct ChatGroups {
  app::NavState& nav;
  app::DialogState& dialog_state;
  app::Drafts& drafts;
  app::ListState& lists;
  ComposerState& composer;
  ConversationState& conversation;
};

}  // namespace tovra::chat
