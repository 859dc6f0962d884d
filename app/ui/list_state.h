#pragma once
// What the side lists and the message lists keep between frames, held by the
// App: the open profile card, the revealed runs of blocked messages, the
// custom-emoji rename drafts and each message list's remembered row heights
// and scroll habit.
//
// Thread: the GUI thread.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/base/chat_key.h"
#include "app/base/message_plan.h"

namespace tovra::app {

// The person a profile card shows and the screen rectangle it belongs to.
struct ProfileCardTarget {
  std::string server;
  std::string user;
  ImVec2 anchor_min, anchor_max;
};

// One message list's memory: row heights (pixels) by row key, valid for one
// content width, and whether the list follows the newest message.
struct MessageListMemory {
  float width = 0;
  std::unordered_map<std::uint64_t, float> heights;
  float total = 0;            // the content height last drawn
  bool follow_bottom = true;  // the newest message was in view
  // The first message row in view and its distance below the view's top.
  std::optional<std::int64_t> anchor;
  float anchor_offset = 0;
  unsigned window_id = 0;  // the scroll area's toolkit window, once drawn

  // The row plan with each row's height key, and the rows' tops, kept
  // between frames so a long history costs nothing while nothing changes:
  // the plan is made again when its inputs' fingerprint changes (the
  // engine wrote the state, the minute turned, a blocked run was opened or
  // closed), the tops when a drawn row's height or the font scale changed.
  std::uint64_t plan_fingerprint = 0;
  bool plan_made = false;
  std::vector<chat::PlanRow> plan;
  std::vector<std::uint64_t> keys;
  std::vector<float> tops;
  float tops_scale = 0;
  bool tops_stale = true;
};

struct ListState {
  std::optional<ProfileCardTarget> profile_card;
  // Opens the card for the person, or closes it when it shows that person.
  void toggle_profile_card(ProfileCardTarget target) {
    if (profile_card && profile_card->server == target.server && profile_card->user == target.user)
      profile_card.reset();
    else
      profile_card = std::move(target);
  }
  bool card_shows(std::string_view server, std::string_view user) const {
    return profile_card && profile_card->server == server && profile_card->user == user;
  }

  std::set<std::int64_t> expanded_blocked_runs;  // first message ids
  std::map<std::string, std::string> emoji_drafts;  // emoji id -> name being typed
  std::map<chat::ChatKey, MessageListMemory> message_lists;
};

}  // namespace tovra::app
