#pragma once
// The rows of one message. A stored message: the space above it, the reply
// line, the body (message_body.h), the background (the mention tint with its
// left line, or the row under the pointer), the hover bar with Add reaction,
// Reply, Edit and Delete, and the reaction popup under the bar. A message
// still being sent: its text, dimmed thumbnails, progress or the failure
// with Retry and Discard.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/toolkit/ui_action.h"
#include "app/chat/chat_groups.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::chat {

// `grouped`: under the previous message's author line (no avatar, no name).
// `history`: the conversation's loaded messages, where the replied one is looked up.
void message_row(const app::FrameContext& ctx, const ChatGroups& groups, const state::SharedState& s,
                 const state::ServerState& server, const state::MessageList& history, const Message& message,
                 bool grouped, const ChatKey& key, const std::vector<std::string>& mention_names,
                 std::vector<app::UiAction>& actions);
// The emoji picker reacting to `message`, its top-right corner 4 points under
// the bar's bottom-right; a press outside it and the bar closes it.
void reaction_popup(const app::FrameContext& ctx, ConversationState& conversation, const state::SharedState& s,
                    const ChatKey& key, const Message& message, ImGuiID list_id, ImVec2 bar_min, ImVec2 bar_max,
                    std::vector<app::UiAction>& actions);

inline constexpr std::uint32_t kPendingCellFill = 0x2f2823;
void pending_row(const app::FrameContext& ctx, const state::ServerState& server, const state::PendingMessage& pending,
                 const ChatKey& key, const std::vector<std::string>& mention_names,
                 std::vector<app::UiAction>& actions);
// 120 x 90 cells, wrapping; each picture fitted and dimmed to about 60 %.
void pending_thumbnails(const app::FrameContext& ctx, const state::PendingMessage& pending);
// A spinner and the progress text.
void pending_status(const app::FrameContext& ctx, const std::string& status);
// "Not sent: {}", then Retry (discard, then send again) and Discard.
void pending_failure(const std::string& server_key, std::int64_t channel, const state::PendingMessage& pending,
                     std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
