#pragma once
// Mentions in the composer: finding the "@" being typed, the members, roles
// and group mentions that match it, completing the draft with a choice; and
// the lower-cased names the message renderer measures mentions against.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/suggestion.h"
#include "engine/state/server_state.h"

namespace tovra::chat {

struct MentionQuery {
  std::size_t at = 0;  // byte position of the "@"
  std::string query;   // the text after it, lower-cased
  bool operator==(const MentionQuery&) const = default;
};

// The mention being typed at the end of the draft: after the last "@" that
// starts the draft or follows white space, up to 32 characters, no line
// break, not ending in two spaces.
std::optional<MentionQuery> mention_query(std::string_view draft);

// At most 8 rows: members (online first, then by lower-cased name), roles,
// then @everyone and @here for those allowed to use them. Empty when no
// mention is typed or the only match is already typed in full.
std::vector<Suggestion> mention_suggestions(const state::ServerState& server, std::string_view draft);

// Replaces the typed mention by "@", `insert` and a space.
void apply_mention(std::string& draft, std::string_view insert);

// Every member's display name (user id order), every role's name (role
// order), then "everyone" and "here"; all lower-cased.
std::vector<std::string> mentionable_names(const state::ServerState& server);

// Name colours by rank for members without a coloured role.
inline constexpr std::uint32_t kMemberNameColour = 0xeee6df;
inline constexpr std::uint32_t kAdminNameColour = 0xec8f63;
inline constexpr std::uint32_t kOwnerNameColour = 0xf5b041;
inline constexpr std::uint32_t kGroupMentionColour = 0xffa94d;

}  // namespace tovra::chat

namespace tovra::markdown {

// How far a mention reaches after an "@", in characters: the longest name
// of `names` that `lower` begins with and that is not followed by a letter,
// digit or "_", or `minimum` when that is longer. `lower` is the lower-cased
// text after the "@"; `written` the same text as written.
std::size_t mention_length(const std::vector<std::string>& names, std::string_view lower, std::string_view written,
                           std::size_t minimum);

}  // namespace tovra::markdown
