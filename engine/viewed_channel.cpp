// The channel on screen: its slot, the marks cleared when it is opened and
// the new-messages mark dropped when it is left.
#include "engine/engine.h"

namespace tovra {

void Engine::view_channel(std::string_view key, std::int64_t channel_id) {
  std::optional<std::pair<std::string, std::int64_t>> previous;
  {
    auto viewed = shared_->viewed_channel.lock();
    previous = std::exchange(*viewed, std::pair<std::string, std::int64_t>(key, channel_id));
  }
  if (previous && (previous->first != key || previous->second != channel_id))
    shared_->leave_channel_view(previous->first, previous->second);
  // In the background the channel stays unread.
  if (!shared_->window_active()) return;
  std::optional<std::int64_t> newest;
  {
    auto st = shared_->state.write();
    auto* s = st->find_server(key);
    if (!s) return;
    s->unread.erase(channel_id);
    s->mentions.erase(channel_id);
    newest = s->newest_message_id(channel_id);
  }
  if (newest) shared_->set_last_read(std::string(key), channel_id, *newest, true);
}

void Engine::clear_view() {
  std::optional<std::pair<std::string, std::int64_t>> previous;
  {
    auto viewed = shared_->viewed_channel.lock();
    previous = std::exchange(*viewed, std::nullopt);
  }
  if (previous) shared_->leave_channel_view(previous->first, previous->second);
}

void EngineShared::leave_channel_view(const std::string& key, std::int64_t channel_id) {
  auto st = state.write();
  auto* s = st->find_server(key);
  if (!s || s->unread.contains(channel_id) || s->mentions.contains(channel_id)) return;
  s->first_unread.erase(channel_id);
}

}  // namespace tovra
