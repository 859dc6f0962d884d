#pragma once
// The rows of one message: a stored message (avatar, author line with its
// time, the text, the reply line) and a message still being sent (its text,
// progress or failure). Texts go through the markdown renderer with the
// conversation's mention names; attachments, reactions and the hover
// actions come with the full message rows.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <string>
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
                 const std::vector<std::string>& mention_names, std::vector<app::UiAction>& actions);
void pending_row(app::App& app, const state::ServerState& server, const state::PendingMessage& pending,
                 const std::vector<std::string>& mention_names, std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
