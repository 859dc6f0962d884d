/*
 * Runs the emoji picker for one message and turns a choice into a ReactRequest; until something is
 * chosen, the record stays open.
 */
#include "app/ui/reaction_popup.h"

#include <algorithm>

namespace tovra::app {

void reaction_popup_body(ReactionPicker& record, const state::SharedState& state, std::string_view server_key,
                         const Message& message, emoji_picker::Requests& requests, const emoji::TextureLookup& lookup,
                         const emoji::EmojiIndex& ix) {
  const auto chosen = emoji_picker::show(record.picker, state, server_key, requests, lookup, ix);
  if (!chosen) return;
  const bool mine = std::any_of(message.reactions.begin(), message.reactions.end(), [&](const Reaction& r) {
    return r.emoji == *chosen && std::find(r.users.begin(), r.users.end(), state.own_id) != r.users.end();
  });
  // The last field is true to add and false to take back, hence !mine.
  requests.react = emoji_picker::ReactRequest{std::string(server_key), *chosen, message.id, !mine};
  // Clearing the message marks the popup closed; the picker's own state stays.
  record.message.reset();
}

}  // namespace tovra::app
