#include "app/unread_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/text_case.h"

namespace tovra::app {

UnreadSummary unread_summary(const state::SharedState& s) {
  UnreadSummary out;
  for (const state::ServerState& server : s.servers) {
    std::set<std::int64_t> ids(server.unread.begin(), server.unread.end());
    for (const auto& [id, count] : server.mentions) ids.insert(id);
    for (std::int64_t id : ids) {
      const auto m = server.mentions.find(id);
      const std::uint32_t count = m == server.mentions.end() ? 0 : m->second;
      const auto dm = std::find_if(server.dms.begin(), server.dms.end(), [&](const Dm& d) { return d.id == id; });
      if (dm != server.dms.end()) {
        // Direct messages from blocked people, or muted ones, raise nothing.
        if (s.blocked.count(dm->with) || s.muted_channels.count({server.key, id})) continue;
      } else {
        const bool channel = std::any_of(server.channels.begin(), server.channels.end(),
                                         [&](const Channel& c) { return c.id == id; });
        if (!channel || (!server.unread.count(id) && count == 0)) continue;
      }
      out.any = true;
      out.mentions += count;
    }
  }
  return out;
}

std::string window_title(const UnreadSummary& summary, std::string_view base) {
  if (summary.mentions > 0) return fmt::format("({}) {}", std::min<std::uint32_t>(summary.mentions, 999), base);
  if (summary.any) return fmt::format("\u2022 {}", base);
  return std::string(base);
}

std::vector<KnownPerson> known_people(const state::SharedState& s) {
  std::map<std::string, KnownPerson, std::less<>> by_id;
  for (const state::ServerState& server : s.servers) {
    const bool connected = server.status.state == state::ConnState::Connected;
    for (const auto& [id, member] : server.members) {
      if (id == s.own_id) continue;
      auto [it, added] = by_id.try_emplace(id);
      KnownPerson& p = it->second;
      if (added) {
        p.user_id = id;
        p.name = server.display_name(id);
      }
      p.servers.push_back(server.key);
      if (member.online && connected) p.online = true;
    }
  }
  std::vector<std::pair<std::string, KnownPerson>> keyed;
  keyed.reserve(by_id.size());
  for (auto& [id, p] : by_id) keyed.emplace_back(lower_case(p.name), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.online != b.second.online) return a.second.online;
    return a.first < b.first;
  });
  std::vector<KnownPerson> out;
  out.reserve(keyed.size());
  for (auto& [name, p] : keyed) out.push_back(std::move(p));
  return out;
}

}  // namespace tovra::app
