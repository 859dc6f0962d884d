#pragma once
// Where the user is in the window: the server or the direct-message home,
// the channel chosen on each server, the open conversation, which side
// panels show, and the home's own fields. The App owns the one NavState;
// views that move the user are handed it, views that only look get it const.
//
// Thread: the GUI thread only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/state/server_state.h"

namespace tovra::app {

// A conversation on a server: (server key, channel or direct-conversation id).
using ConversationRef = std::pair<std::string, std::int64_t>;

struct NavState {
  std::optional<std::string> selected_server;
  bool home_view = false;
  // The direct conversation open in the direct-message home.
  std::optional<ConversationRef> open_dm;
  // The conversation last reported to the engine as on screen.
  std::optional<ConversationRef> viewed_channel;
  bool member_list_shown = true;
  bool chat_beside_stage = false;
  // The friends home's tab (0 Online, 1 All, 2 Pending, 3 Blocked,
  // 4 Add Friend) and its search field.
  std::uint8_t friends_tab = 0;
  std::string friend_search;

  // Selecting a server leaves the home view.
  void select_server(std::optional<std::string> key);
  // The channel to show on `server`: the remembered one while it exists,
  // else the first text channel (or the first of any kind), remembered.
  std::optional<std::int64_t> current_channel(const state::ServerState& server);
  // The channel chosen on a server (none: never chosen), and choosing one.
  std::optional<std::int64_t> selected_channel(std::string_view server) const;
  void select_channel(const std::string& server, std::int64_t channel) { channel_selection_[server] = channel; }

 private:
  std::map<std::string, std::int64_t> channel_selection_;  // server key -> channel shown there
};

}  // namespace tovra::app
