// The App's queries the views ask of it; its construction and the frame
// loop, which place every view, are the shell's (app/shell/frame_loop.cpp).
#include "app/ui/app.h"

#include "engine/bugs/target.h"

namespace tovra::app {

std::optional<std::int64_t> App::current_channel(const state::ServerState& server) {
  if (auto it = channel_selection_.find(server.key); it != channel_selection_.end()) {
    for (const auto& c : server.channels)
      if (c.id == it->second) return c.id;
  }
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

std::optional<std::int64_t> App::selected_channel(std::string_view server) const {
  const auto it = channel_selection_.find(std::string(server));
  if (it == channel_selection_.end()) return std::nullopt;
  return it->second;
}

bool App::bug_target_available() const { return bugs::server_target().has_value(); }

}  // namespace tovra::app
