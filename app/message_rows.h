#pragma once
// The rows of one message: a stored message (avatar, author line with its
// time, the text, the reply line) and a message still being sent (its text,
// progress or failure). Plain text only: markdown, attachments, reactions
// and the hover actions come with the full message rows.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <vector>

#include "app/chat_key.h"
#include "app/ui_action.h"
#include "engine/shared_state.h"

namespace tovra::app {
class App;
}

namespace tovra::chat {

// `grouped`: under the previous message's author line (no avatar, no name).
void message_row(app::App& app, const state::SharedState& s, const state::ServerState& server,
                 const state::MessageList& history, const Message& message, bool grouped, const ChatKey& key,
                 std::vector<app::UiAction>& actions);
void pending_row(const state::PendingMessage& pending);

}  // namespace tovra::chat
