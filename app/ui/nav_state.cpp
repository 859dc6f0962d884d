/*
 * Settles which channel a server shows from one map of remembered choices: current_channel checks
 * the choice against the server's channels and may replace it, while selected_channel only reads
 * it, so its id can belong to a channel that is gone.
 */
#include "app/ui/nav_state.h"

namespace tovra::app {

void NavState::select_server(std::optional<std::string> key) {
  selected_server = std::move(key);
  if (selected_server) home_view = false;
}

std::optional<std::int64_t> NavState::current_channel(const state::ServerState& server) {
  if (auto it = channel_selection_.find(server.key); it != channel_selection_.end()) {
    for (const auto& c : server.channels)
      if (c.id == it->second) return c.id;
  }
  // With no channels the remembered id is left alone, so it counts again if that channel comes
  // back.
  if (server.channels.empty()) return std::nullopt;
  const Channel* pick = &server.channels.front();
  for (const auto& c : server.channels)
    if (c.kind == ChannelKind::Text) {
      pick = &c;
      break;
    }
  channel_selection_[server.key] = pick->id;
  return pick->id;
}

std::optional<std::int64_t> NavState::selected_channel(std::string_view server) const {
  const auto it = channel_selection_.find(std::string(server));
  if (it == channel_selection_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tovra::app
