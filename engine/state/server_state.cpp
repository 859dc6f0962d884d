/*
 * Answers questions about one server's members, roles, channels and direct messages from the state
 * already held. Permissions, colours and ranks come from matching a member's role ids against the
 * server's role list, with admins and owners decided before that. Colour and rank take the first
 * match, so they depend on the list being ordered from the highest position down, as the role sort
 * here leaves it. Mention checks build on the display name, the roles and the author's
 * permissions.
 */
#include "engine/state/server_state.h"

#include <algorithm>

#include "engine/state/mentions.h"
#include "proto/text.h"

namespace tovra::state {
namespace {

bool is_admin(const Member& m) { return m.role == MemberRole::Admin || m.role == MemberRole::Owner; }

bool holds(const Member& m, std::int64_t role_id) {
  return std::find(m.roles.begin(), m.roles.end(), role_id) != m.roles.end();
}

// The first `n` characters (code points) of valid UTF-8, or all of it.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < s.size(); ++i) {
    // The manual step also guarantees progress, as the loop must move past bytes that do not
    // decode.
    if (!text::decode_utf8(s, at)) ++at;  // a broken byte counts as one character
  }
  return s.substr(0, at);
}

}  // namespace

ServerState::ServerState(std::string key_, std::string name_, std::string address_)
    : key(std::move(key_)), name(std::move(name_)), address(std::move(address_)) {}

const Member* ServerState::member(std::string_view user_id) const {
  auto it = members.find(user_id);
  return it == members.end() ? nullptr : &it->second;
}

// Looks only at the direct messages and the loaded channel history, so false does not prove that
// the user never wrote. The cheaper direct message list is tried first.
bool ServerState::wrote_here(std::string_view user_id) const {
  for (const auto& dm : dms)
    if (dm.with == user_id) return true;
  for (const auto& [id, view] : views)
    for (const auto& m : view.messages)
      if (m.author == user_id) return true;
  return false;
}

const ChannelView* ServerState::find_view(std::int64_t channel_id) const {
  auto it = views.find(channel_id);
  return it == views.end() ? nullptr : &it->second;
}

// A user who is unknown or has an empty name is shown by the start of the id: "abcdefgh" gives
// "user-abcdef".
std::string ServerState::display_name(std::string_view user_id) const {
  if (const Member* m = member(user_id); m != nullptr && !m->name.empty()) return m->name;
  std::string out = "user-";
  out += first_chars(user_id, 6);
  return out;
}

std::optional<std::uint32_t> ServerState::member_color(std::string_view user_id) const {
  const Member* m = member(user_id);
  if (m == nullptr || m->roles.empty()) return std::nullopt;
  // A role with colour 0 is passed over, so a lower role can still supply the colour.
  for (const RoleDef& r : roles)
    if (r.color != 0 && holds(*m, r.id)) return r.color;
  return std::nullopt;
}

Permissions ServerState::member_permissions(std::string_view user_id) const {
  const Member* m = member(user_id);
  if (m == nullptr) return Permissions::None;
  if (is_admin(*m)) return Permissions::All;
  Permissions out = Permissions::None;
  if (m->roles.empty()) return out;
  // Permissions add up over all held roles, unlike colour and rank, so the list's order does not
  // matter here.
  for (const RoleDef& r : roles)
    if (holds(*m, r.id)) out = out | permissions_from(r.perms);
  return out;
}

bool ServerState::has_permission(std::uint64_t mask) const {
  // An empty mask passes even before the own member is known. The range check below comes ahead of
  // the admin test, so a mask such as 0x100 is refused to admins too.
  if (mask == 0) return true;
  if (!me) return false;
  if (mask > 0xFF) return false;  // no permission lies beyond the eight bits
  if (is_admin(*me)) return true;
  Permissions mine = Permissions::None;
  for (const RoleDef& r : roles)
    if (holds(*me, r.id)) mine = mine | permissions_from(r.perms);
  return has(mine, permissions_from(mask));
}

std::int64_t ServerState::rank_of(std::string_view user_id) const {
  const Member* m = member(user_id);
  return m == nullptr ? kNoRank : rank_of_member(*m);
}

std::int64_t ServerState::rank_of_member(const Member& m) const {
  if (m.role == MemberRole::Owner) return kOwnerRank;
  if (m.role == MemberRole::Admin) return kAdminRank;
  if (m.roles.empty()) return kNoRank;
  // Role ids that are no longer in the list match nothing, and a member with only such ids ranks
  // like one without roles.
  for (const RoleDef& r : roles)
    if (holds(m, r.id)) return r.position;
  return kNoRank;
}

bool ServerState::can_manage_role(const RoleDef& role) const {
  if (!me) return false;
  if (is_admin(*me)) return true;
  // The rank must be strictly higher: a member whose top role is at position 5 can manage a role
  // at 4, but not another at 5.
  return has_permission(Permissions::MANAGE_ROLES) && rank_of_member(*me) > role.position;
}

bool ServerState::mentions_me(std::string_view author, std::string_view text) const {
  if (!me || author == me->user_id) return false;
  // Every mention starts with "@", and no character lower-cases into one.
  if (text.find('@') == std::string_view::npos) return false;
  // Lowered once and reused for each name below; the "@" test above spares most messages this
  // cost.
  const std::string lowered = lower_case(text);
  if (mentions_name(lowered, lower_case(display_name(me->user_id)))) return true;
  for (const RoleDef& r : roles)
    if (holds(*me, r.id) && mentions_name(lowered, lower_case(r.name))) return true;
  // Reached only when neither the own name nor a held role was mentioned; those count whoever
  // wrote them, while these two words depend on the author's permission.
  if (mentions_name(lowered, "everyone") || mentions_name(lowered, "here"))
    return has(member_permissions(author), Permissions::MENTION_EVERYONE);
  return false;
}

void ServerState::upsert_dm(Dm dm) {
  auto it = std::find_if(dms.begin(), dms.end(), [&](const Dm& d) { return d.id == dm.id; });
  if (it != dms.end()) {
    it->with = std::move(dm.with);
    it->last_from = std::move(dm.last_from);
    // The newest message id only moves forward: with 90 held, an update carrying 80 leaves 90, and
    // one without an id changes nothing.
    if (dm.last_message && (!it->last_message || *dm.last_message > *it->last_message))
      it->last_message = dm.last_message;
  } else {
    dms.push_back(std::move(dm));
  }
  std::stable_sort(dms.begin(), dms.end(), [](const Dm& a, const Dm& b) {
    // Conversations with a message come before those without. Past this line both have one or
    // neither does, so the next line may read b's value after testing only a's.
    if (a.last_message.has_value() != b.last_message.has_value()) return a.last_message.has_value();
    if (a.last_message && *a.last_message != *b.last_message) return *a.last_message > *b.last_message;
    return a.id > b.id;
  });
}

std::optional<std::int64_t> ServerState::newest_message_id(std::int64_t channel_id) const {
  const ChannelView* v = find_view(channel_id);
  return v == nullptr ? std::nullopt : v->messages.newest_id();
}

void sort_channels(std::vector<Channel>& channels) {
  std::sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) {
    // Text channels come first, then lower positions; the id settles ties so that the order stays
    // the same between sorts.
    if (a.kind != b.kind) return a.kind == ChannelKind::Text;
    return a.position != b.position ? a.position < b.position : a.id < b.id;
  });
}

void sort_roles(std::vector<RoleDef>& roles) {
  std::sort(roles.begin(), roles.end(), [](const RoleDef& a, const RoleDef& b) {
    // Highest position first, the opposite of channels, because the first-match lookups for colour
    // and rank want the top role.
    return a.position != b.position ? a.position > b.position : a.id < b.id;
  });
}

}  // namespace tovra::state
