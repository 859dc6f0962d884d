#pragma once
// The profile card: one person of a server with picture and presence, name,
// how the user relates to them, their roles, when they joined, their safety
// code and a button that opens a direct conversation. The frame places it
// beside what was clicked and closes it on Escape or a click elsewhere.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <optional>
#include <string>
#include <vector>

#include "app/ui/list_state.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// The card's contents (260 points wide); sets `close` when its button ends it.
void profile_card_body(const state::ServerState& server, const std::string& user, const PictureSource& pictures,
                       const state::SharedState& s, std::vector<UiAction>& actions, bool& close);
// The card for the open `target` (reset when it closes): placed 10 points right of the clicked
// rectangle, level with its top; closed by Escape, by a click outside both,
// by its own button, or when the server is gone.
void profile_card_window(std::optional<ProfileCardTarget>& target, const PictureSource& pictures,
                         const state::SharedState& s, std::vector<UiAction>& actions);

// "This is you", "Friend", "Sent you a friend request", "Friend request
// sent", "Blocked", or none.
std::optional<std::string> relation_line(const state::SharedState& s, const std::string& user);
// Whether the card offers "Message {name}".
bool card_offers_message(const state::ServerState& server, const state::SharedState& s, const std::string& user);

}  // namespace tovra::app
