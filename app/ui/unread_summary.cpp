#include "app/ui/unread_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "app/base/text_case.h"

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
  // One hash lookup per member (a tree of everyone costs a dozen string
  // comparisons each); the user-id order comes from sorting the people once.
  std::vector<KnownPerson> people;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const state::ServerState& server : s.servers) {
    const bool connected = server.status.state == state::ConnState::Connected;
    for (const auto& [id, member] : server.members) {
      if (id == s.own_id) continue;
      auto [it, added] = index.try_emplace(id, people.size());
      if (added) {
        KnownPerson& p = people.emplace_back();
        p.user_id = id;
        // The record at hand is the one display_name would look up again.
        p.name = member.name.empty() ? server.display_name(id) : member.name;
      }
      KnownPerson& p = people[it->second];
      p.servers.push_back(server.key);
      if (member.online && connected) p.online = true;
    }
  }
  // Online first, then by lower-cased name, then by user id.
  struct Key {
    bool online;
    std::string lowered;
    const std::string* id;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(people.size());
  for (std::size_t i = 0; i < people.size(); ++i)
    keys.push_back(Key{people[i].online, lower_case(people[i].name), &people[i].user_id, i});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.online != b.online) return a.online;
    if (const int c = a.lowered.compare(b.lowered); c != 0) return c < 0;
    return *a.id < *b.id;
  });
  std::vector<KnownPerson> out;
  out.reserve(people.size());
  for (const Key& k : keys) out.push_back(std::move(people[k.index]));
  return out;
}

const std::vector<KnownPerson>& KnownPeopleCache::get(const state::SharedState& s, std::uint64_t generation) {
  if (generation_ != generation) {
    people_ = known_people(s);
    generation_ = generation;
  }
  return people_;
}

}  // namespace tovra::app
