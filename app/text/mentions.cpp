/*
 * Serves the composer, which completes a mention being typed, and the message scanner, which
 * measures one already written. mention_query alone decides whether the draft ends in a mention,
 * and both the suggestion list and the completion ask it, so they act on the same "@". Names and
 * typed text are compared only after both went through the same lower-casing. The right to mention
 * everyone limits the suggestions, not the names handed out for display.
 */
#include "app/text/mentions.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "app/base/text_case.h"
#include "proto/permissions.h"
#include "proto/text.h"

namespace tovra::chat {
namespace {

// The code point that ends just before byte `pos` (valid UTF-8 assumed; a
// stray byte counts as itself).
char32_t code_point_before(std::string_view s, std::size_t pos) {
  // `pos` must be above 0. For "é@" and pos 2 this steps back from the second byte of "é" to its
  // first.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  // The decoded character must end exactly at `pos`; for "a" and a stray 0x80 it ends one byte
  // early, so the stray byte is returned.
  if (auto cp = text::decode_utf8(s, p); cp && p == pos) return *cp;
  return static_cast<unsigned char>(s[pos - 1]);
}

// Lower case; names are mostly ASCII, which needs no case tables.
std::string lower(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return app::lower_case(s);
}

std::uint32_t rank_colour(MemberRole role) {
  switch (role) {
    case MemberRole::Owner: return kOwnerNameColour;
    case MemberRole::Admin: return kAdminNameColour;
    case MemberRole::Member: break;
  }
  return kMemberNameColour;
}

// Owners and admins pass by rank. Others need one role that both carries the permission and is
// among their own; without a known own member the answer is no.
bool may_mention_everyone(const state::ServerState& server) {
  if (!server.me) return false;
  if (server.me->role == MemberRole::Admin || server.me->role == MemberRole::Owner) return true;
  for (const RoleDef& r : server.roles)
    if ((r.perms & static_cast<std::uint64_t>(Permissions::MENTION_EVERYONE)) != 0 &&
        std::find(server.me->roles.begin(), server.me->roles.end(), r.id) != server.me->roles.end())
      return true;
  return false;
}

}  // namespace

std::optional<MentionQuery> mention_query(std::string_view draft) {
  // Only the last "@" counts: "@ann x@y" gives nothing, as the search does not go back to "@ann".
  const std::size_t at = draft.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // An "@" inside a word (an address) starts no mention.
  if (at > 0 && !text::is_white_space(code_point_before(draft, at))) return std::nullopt;
  const std::string_view query = draft.substr(at + 1);
  if (query.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  if (text::count_code_points(query) > 32) return std::nullopt;
  // Names may hold spaces, so one trailing space keeps the mention open and a second ends it.
  if (query.size() >= 2 && query.substr(query.size() - 2) == "  ") return std::nullopt;
  return MentionQuery{at, lower(query)};
}

std::vector<Suggestion> mention_suggestions(const state::ServerState& server, std::string_view draft) {
  std::vector<Suggestion> rows;
  const auto typed = mention_query(draft);
  if (!typed) return rows;
  const std::string& q = typed->query;
  // An empty query, from a lone "@", matches every name; a name shorter than the query never
  // matches.
  auto starts = [&](std::string_view name) { return name.substr(0, q.size()) == q; };

  struct Entry {
    const Member* m;
    std::string name, lower;
  };
  std::vector<Entry> members;
  members.reserve(server.members.size());
  for (const auto& [id, m] : server.members) {
    Entry e{&m, server.display_name(id), {}};
    e.lower = lower(e.name);
    if (starts(e.lower)) members.push_back(std::move(e));
  }
  // Only the first eight can be shown: order just those.
  const std::size_t shown = std::min<std::size_t>(members.size(), 8);
  std::partial_sort(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(shown), members.end(),
                    [](const Entry& a, const Entry& b) {
                      // The user id settles equal names, so their order does not change from call
                      // to call.
                      if (a.m->online != b.m->online) return a.m->online;
                      if (a.lower != b.lower) return a.lower < b.lower;
                      return a.m->user_id < b.m->user_id;
                    });
  for (std::size_t i = 0; i < shown; ++i) {
    const Entry& e = members[i];
    Suggestion s;
    s.insert = s.label = e.name;
    s.detail = e.m->online ? "online" : "";
    s.user = e.m->user_id;
    s.colour = server.member_color(e.m->user_id).value_or(rank_colour(e.m->role));
    rows.push_back(std::move(s));
  }
  const std::size_t unshown = members.size() - shown;
  for (const RoleDef& r : server.roles) {
    if (!starts(lower(r.name))) continue;
    Suggestion s;
    s.insert = r.name;
    s.label = "@" + r.name;
    s.detail = "role";
    s.colour = r.color != 0 ? r.color : kMemberNameColour;
    rows.push_back(std::move(s));
  }
  if (may_mention_everyone(server)) {
    if (std::string_view("everyone").substr(0, q.size()) == q)
      rows.push_back({"everyone", "@everyone", "everyone in the server", std::nullopt, std::nullopt, kGroupMentionColour});
    if (std::string_view("here").substr(0, q.size()) == q)
      rows.push_back({"here", "@here", "everyone online", std::nullopt, std::nullopt, kGroupMentionColour});
  }
  // The one match typed in full needs no box.
  if (rows.size() + unshown == 1 && lower(rows.front().insert) == q) rows.clear();
  // Cut last, so members push out roles, and roles the group mentions: 6 members and 3 roles leave
  // two roles.
  if (rows.size() > 8) rows.resize(8);
  return rows;
}

// "hi @an" with "Ann Lee" becomes "hi @Ann Lee ". `insert` must not point into `draft`, which is
// cut and rewritten before it is read.
void apply_mention(std::string& draft, std::string_view insert) {
  const auto typed = mention_query(draft);
  if (!typed) return;
  draft.resize(typed->at);
  draft += '@';
  draft += insert;
  draft += ' ';
}

// Empty and repeated names are kept; mention_length skips the former and is not changed by the
// latter.
std::vector<std::string> mentionable_names(const state::ServerState& server) {
  std::vector<std::string> names;
  names.reserve(server.members.size() + server.roles.size() + 2);
  for (const auto& [id, m] : server.members) names.push_back(lower(server.display_name(id)));
  for (const RoleDef& r : server.roles) names.push_back(lower(r.name));
  names.emplace_back("everyone");
  names.emplace_back("here");
  return names;
}

}  // namespace tovra::chat

namespace tovra::markdown {
namespace {

bool word_character(char32_t c) {
  return c == U'_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// With "ann" and "ann lee", the text "ann lee!" gives 7, while "anna" matches neither and gives
// `minimum`.
std::size_t mention_length(const std::vector<std::string>& names, std::string_view lower, std::string_view written,
                           std::size_t minimum) {
  std::size_t best = minimum;
  for (const std::string& name : names) {
    if (name.empty() || name.size() > lower.size()) continue;
    if (lower.substr(0, name.size()) != name) continue;
    if (name.size() < lower.size()) {
      std::size_t pos = name.size();
      // The end of the text or an undecodable byte also ends a name.
      const auto next = text::decode_utf8(lower, pos);
      if (next && word_character(*next)) continue;
    }
    // Counted in characters, not bytes: "zoé" is 4 bytes but reaches 3.
    best = std::max(best, text::count_code_points(name));
  }
  return best;
}

}  // namespace tovra::markdown
