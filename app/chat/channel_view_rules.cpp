/*
 * Both rules decide from the server state passed in; the first also updates the caller's
 * `requested` set, so calling it every frame gives true once until the pair is dropped.
 */
#include "app/chat/channel_view_rules.h"

namespace tovra::chat {

bool wants_first_page(std::set<ChatKey>& requested, const state::ServerState& server, std::int64_t channel) {
  if (server.status.state != state::ConnState::Connected) {
    std::erase_if(requested, [&](const ChatKey& k) { return k.server == server.key; });
    return false;
  }
  const ChatKey key{server.key, channel};
  const state::ChannelView* view = server.find_view(channel);
  if (view && view->live) {
    requested.erase(key);
    return false;
  }
  if (view && view->loading) return false;
  // The insert fails when the pair is already there, so later frames get false even before a
  // loading record shows up.
  return requested.insert(key).second;
}

bool wants_view_mark(const std::optional<std::pair<std::string, std::int64_t>>& viewed,
                     const state::ServerState& server, std::int64_t channel) {
  if (server.unread.count(channel) || server.mentions.count(channel)) return true;
  return !viewed || viewed->first != server.key || viewed->second != channel;
}

}  // namespace tovra::chat
