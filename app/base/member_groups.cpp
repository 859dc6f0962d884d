#include "app/base/member_groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/base/text_case.h"
#include "proto/crypto/safety.h"

namespace tovra::app {
namespace {

// The held roles in the server's role order.
std::vector<const RoleDef*> held_roles(const state::ServerState& server, const Member& m) {
  std::vector<const RoleDef*> out;
  if (m.roles.empty()) return out;
  for (const RoleDef& r : server.roles)
    if (std::find(m.roles.begin(), m.roles.end(), r.id) != m.roles.end()) out.push_back(&r);
  return out;
}

// Lower-cased names, remembered: case mapping costs far more than a look-up,
// and the same names come back every frame. Bounded by starting over at the
// start of a sort (the sort holds pointers into it).
using NameMemo = std::unordered_map<std::string, std::string>;
NameMemo& name_memo() {
  thread_local NameMemo memo;
  return memo;
}
const std::string& lowered(NameMemo& memo, const std::string& name) {
  auto it = memo.find(name);
  if (it == memo.end()) it = memo.emplace(name, lower_case(name)).first;
  return it->second;
}

}  // namespace

std::vector<MemberGroup> member_groups(const state::ServerState& server) {
  // Each key is worked out once per member, not once per comparison.
  struct Keyed {
    std::int64_t rank;
    const std::string* name;
    const Member* m;
  };
  NameMemo& memo = name_memo();
  if (memo.size() > 50'000) memo.clear();
  std::vector<Keyed> keyed;
  keyed.reserve(server.members.size());
  for (const auto& [id, m] : server.members)
    keyed.push_back({server.rank_of_member(m), &lowered(memo, server.display_name(id)), &m});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return *a.name < *b.name;  // std::string compares bytes as unsigned char
  });

  std::vector<MemberGroup> groups;
  std::vector<const RoleDef*> hoisted;
  for (const RoleDef& r : server.roles)
    if (r.hoist) {
      hoisted.push_back(&r);
      groups.push_back({r.name, {}, true});
    }
  MemberGroup online{"ONLINE", {}, true}, offline{"OFFLINE", {}, false};
  for (const Keyed& k : keyed) {
    const Member& m = *k.m;
    if (!m.online) {
      offline.members.push_back(&m);
      continue;
    }
    // The first held hoisted role in role order.
    std::size_t slot = hoisted.size();
    for (std::size_t i = 0; i < hoisted.size() && slot == hoisted.size(); ++i)
      if (std::find(m.roles.begin(), m.roles.end(), hoisted[i]->id) != m.roles.end()) slot = i;
    (slot < hoisted.size() ? groups[slot] : online).members.push_back(&m);
  }
  groups.push_back(std::move(online));
  groups.push_back(std::move(offline));
  std::erase_if(groups, [](const MemberGroup& g) { return g.members.empty(); });
  return groups;
}

std::uint32_t name_colour(const state::ServerState& server, const Member& m) {
  for (const RoleDef* r : held_roles(server, m))
    if (r->color != 0) return r->color & 0xffffff;
  switch (m.role) {
    case MemberRole::Owner: return kOwnerName;
    case MemberRole::Admin: return kAdminName;
    default: return kMemberName;
  }
}

std::string member_tooltip(const state::ServerState& server, const Member& m) {
  std::string out = fmt::format("{}\nSafety code: {}", server.display_name(m.user_id), crypto::safety_code(m.user_id));
  const auto roles = held_roles(server, m);
  if (!roles.empty()) {
    out += "\nRoles: ";
    for (std::size_t i = 0; i < roles.size(); ++i) out += (i ? ", " : "") + roles[i]->name;
  }
  return out;
}

std::uint8_t dim_channel(std::uint8_t value) {
  const int v = static_cast<int>(value * 0.45f + 0.5f);
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

std::string group_header_text(const MemberGroup& g) { return fmt::format("{} \u2014 {}", g.title, g.members.size()); }

}  // namespace tovra::app
