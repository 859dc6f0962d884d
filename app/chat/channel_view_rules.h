#pragma once
// The conversation view's per-frame rules without drawing: whether to ask
// for a conversation's first page, and whether to tell the engine again
// which conversation is on screen. Pure over the values given.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/base/chat_key.h"
#include "engine/state/server_state.h"

namespace tovra::chat {

// True when the first page is to be asked for now: connected, no record
// or one neither loaded nor loading, and not asked before; the pair is then
// remembered in `requested`. A loaded record forgets its pair; a server that
// is not connected forgets all of its pairs, so a page lost with the
// connection is asked again once it is back (still once per connection).
bool wants_first_page(std::set<ChatKey>& requested, const state::ServerState& server, std::int64_t channel);

// True when ViewChannel is to be pushed: every frame while the channel has
// an unread mark, else only when another conversation was reported last.
bool wants_view_mark(const std::optional<std::pair<std::string, std::int64_t>>& viewed,
                     const state::ServerState& server, std::int64_t channel);

}  // namespace tovra::chat
