#pragma once
// The home view: its left column (the user and call panels, "Direct
// Messages", the conversation list) and its central area (the open direct
// conversation, or the friends home with its tabs, the relations of the
// chosen tab, and the Add Friend search).
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/side/dm_lists.h"
#include "app/toolkit/ui_action.h"
#include "app/ui/unread_summary.h"
#include "app/chat/chat_groups.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct Drafts;
struct FrameContext;
struct ListState;
struct NavState;

// The open conversation: the server holding it and its id.
using HomeConversation = std::optional<std::pair<const state::ServerState*, std::int64_t>>;
void home_central(const HomeConversation& conversation, const FrameContext& ctx, const chat::ChatGroups& chat,
                  const state::SharedState& s, std::vector<UiAction>& actions);
void home_left_column(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                      Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions);
void friends_header(std::uint8_t& friends_tab, std::size_t incoming_count);
// The tab's rows, or the Add Friend search over `search`; "Add Friend" under
// an empty Online or All tab moves `friends_tab` to 4.
void friends_content(const std::vector<KnownPerson>& people, std::uint8_t& friends_tab, std::string& search,
                     const PictureSource& pictures, const state::SharedState& s, std::vector<UiAction>& actions,
                     const std::vector<RelationEntry>& relations);

// The rules the friends home shows by.
std::size_t incoming_count(const std::vector<RelationEntry>& relations);
// The relations of tabs 0 to 3 in the relation list's order; Online keeps
// friends whose people-list entry is online (online on a connected server).
std::vector<RelationEntry> tab_relations(const std::vector<RelationEntry>& relations,
                                         const std::vector<KnownPerson>& people, std::uint8_t tab);
// "ONLINE — 2" and the like.
std::string tab_heading(std::uint8_t tab, std::size_t count);
// The text shown when a tab has nothing; `any_friend`: the relation list
// holds at least one friend.
std::string tab_empty_text(std::uint8_t tab, bool any_friend);
// The people whose lower-cased name holds the trimmed, lower-cased query,
// in the people list's order; an empty query finds everyone.
std::vector<KnownPerson> friend_search_matches(const std::vector<KnownPerson>& people, std::string_view query);

}  // namespace tovra::app
