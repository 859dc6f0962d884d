#include "engine/state/shared_state.h"

#include <algorithm>

namespace tovra::state {
namespace {

int strength(RelationKind k) {
  switch (k) {
    case RelationKind::Blocked: return 4;
    case RelationKind::Friend: return 3;
    case RelationKind::Incoming: return 2;
    case RelationKind::Outgoing: return 1;
  }
  return 0;
}

}  // namespace

ServerState* SharedState::find_server(std::string_view key) {
  auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerState& s) { return s.key == key; });
  return it == servers.end() ? nullptr : &*it;
}

const ServerState* SharedState::find_server(std::string_view key) const {
  return const_cast<SharedState*>(this)->find_server(key);
}

std::string SharedState::name_anywhere(std::string_view user_id) const {
  for (const ServerState& s : servers)
    if (s.member(user_id) != nullptr) return s.display_name(user_id);
  return "Someone";
}

bool SharedState::is_muted(std::string_view server_key, std::int64_t channel_id) const {
  if (muted_servers.contains(server_key)) return true;
  return muted_channels.contains(std::pair<std::string, std::int64_t>(server_key, channel_id));
}

RelationState SharedState::relation_with(std::string_view user_id) const {
  if (blocked.contains(user_id)) return RelationKind::Blocked;
  RelationState best;
  for (const ServerState& s : servers) {
    auto it = s.relations.find(user_id);
    if (it != s.relations.end() && (!best || strength(it->second) > strength(*best))) best = it->second;
  }
  return best;
}

std::vector<std::pair<std::string, RelationKind>> SharedState::relations_list() const {
  std::set<std::string_view> ids(blocked.begin(), blocked.end());
  for (const ServerState& s : servers)
    for (const auto& [id, kind] : s.relations) ids.insert(id);
  std::vector<std::pair<std::string, RelationKind>> out;
  out.reserve(ids.size());
  for (std::string_view id : ids)
    if (auto r = relation_with(id)) out.emplace_back(std::string(id), *r);
  return out;
}

void SharedState::push_notice(std::string text, bool error) {
  if (error)
    std::erase_if(notices, [&](const Notice& n) { return n.error && n.text == text; });
  notices.push_back(Notice{std::move(text), std::chrono::steady_clock::now(), next_notice_id++, error});
  while (notices.size() > kMaxNotices) {
    auto victim = std::find_if(notices.begin(), notices.end(), [](const Notice& n) { return !n.error; });
    notices.erase(victim == notices.end() ? notices.begin() : victim);
  }
}

bool SharedState::update_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce,
                                 std::optional<std::string> status, std::optional<std::string> failure) {
  auto* s = find_server(key);
  if (!s) return false;
  auto& pending = s->view(channel_id).pending;
  auto it = std::find_if(pending.begin(), pending.end(), [&](const PendingMessage& p) { return p.nonce == nonce; });
  if (it == pending.end()) return false;
  it->status = std::move(status);
  if (failure) it->failure = std::move(failure);
  return true;
}

}  // namespace tovra::state
