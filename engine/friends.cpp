// Friends, blocks and direct messages across servers: each server keeps its
// own relations and conversations; these commands pick the servers that
// matter for one user and keep the block list that holds on all of them.
#include <algorithm>

#include "engine/engine.h"

namespace tovra {
namespace {

bool has_friends(const state::ServerState& s) {
  return std::find(s.features.begin(), s.features.end(), "friends") != s.features.end();
}

// Both conditions must hold before a friend command is sent; block_user uses the negation to find
// servers that must be told later.
bool connected_with_friends(const state::ServerState& s) {
  return s.status.state == state::ConnState::Connected && has_friends(s);
}

// The keys, in list order, of the servers whose relation with the user
// satisfies `want`.
template <typename Want>
std::vector<std::string> servers_where(EngineShared& shared, std::string_view user_id, Want want) {
  std::vector<std::string> keys;
  // Held until the return. The keys are copied out, so callers send with the lock released.
  auto st = shared.state.read();
  for (const auto& s : st->servers) {
    auto r = s.relations.find(user_id);
    // A user without a relation entry never matches, even for a predicate such as "not Blocked".
    if (r != s.relations.end() && want(r->second)) keys.push_back(s.key);
  }
  return keys;
}

}  // namespace

// Gives the connected, friends-capable servers that have the user as a member, those with an
// existing relation first. add_friend relies on that order, as it uses only the first key.
std::vector<std::string> Engine::servers_shared_with(std::string_view user_id) const {
  std::vector<std::pair<bool, std::string>> kept;  // (no relation, key)
  {
    // The interface may ask while it draws, holding a read already.
    auto st = shared_->state.read_recursive();
    for (const auto& s : st->servers) {
      if (!connected_with_friends(s) || !s.member(user_id)) continue;
      kept.emplace_back(s.relations.find(user_id) == s.relations.end(), s.key);
    }
  }
  // With no relation on "a" and one on "b", the pairs (true, "a") and (false, "b") sort to "b",
  // "a".
  std::sort(kept.begin(), kept.end());  // false (a relation) first, then by key bytes
  std::vector<std::string> keys;
  keys.reserve(kept.size());
  for (auto& [none, key] : kept) keys.push_back(std::move(key));
  return keys;
}

// One server is enough for a request, so it goes to the best candidate alone, while accepting and
// removing go to each server with a matching relation.
void Engine::add_friend(std::string_view user_id) {
  auto keys = servers_shared_with(user_id);
  if (keys.empty()) {
    notice("You need to share a server with them (and be connected) to add them.");
    return;
  }
  send(keys.front(), req::FriendRequest{std::string(user_id)});
}

void Engine::accept_friend(std::string_view user_id) {
  for (const auto& key : servers_where(*shared_, user_id, [](RelationKind k) { return k == RelationKind::Incoming; }))
    send(key, req::FriendAccept{std::string(user_id)});
}

// Covers whatever relation is held except a block, so a pending request is withdrawn or declined
// the same way as a friendship; lifting a block is left to unblock_user.
void Engine::remove_friend(std::string_view user_id) {
  for (const auto& key : servers_where(*shared_, user_id, [](RelationKind k) { return k != RelationKind::Blocked; }))
    send(key, req::FriendRemove{std::string(user_id)});
}

// Updates the saved list and then the live copy, each under its own lock. The first lock is
// released before the second is taken, so the two are never nested here. Repeating a call leaves
// the same lists.
void Engine::set_blocked(std::string_view user_id, bool blocked) {
  const std::string id(user_id);
  {
    auto cfg = shared_->config.lock();
    if (blocked)
      cfg->blocked.insert(id);
    else
      cfg->blocked.erase(id);
    // Saved while the config lock is still held, so another change to the config can't slip in
    // between the edit and the write.
    lib::save_config(*shared_, *cfg);
  }
  {
    auto st = shared_->state.write();
    if (blocked)
      st->blocked.insert(id);
    else
      st->blocked.erase(id);
  }
  shared_->repaint();
}

// The local block comes first and holds whatever the servers do. Servers sharing the user then
// fall into two groups by connected_with_friends: those failing it get an owed entry, the others
// are sent the block now.
void Engine::block_user(std::string_view user_id) {
  set_blocked(user_id, true);
  {
    // Servers shared with them that can't be told now get the block at
    // their next login.
    auto st = shared_->state.write();
    for (const auto& s : st->servers)
      if (s.member(user_id) && !connected_with_friends(s)) st->blocks_owed[s.key].insert(std::string(user_id));
  }
  for (const auto& key : servers_shared_with(user_id)) send(key, req::Block{std::string(user_id)});
}

// Undoes block_user in the same order: local lists, owed entries, then the servers.
void Engine::unblock_user(std::string_view user_id) {
  set_blocked(user_id, false);
  {
    auto st = shared_->state.write();
    // An owed block left behind would be sent at a later login although the user has been
    // unblocked since.
    for (auto& [key, owed] : st->blocks_owed) owed.erase(std::string(user_id));
  }
  std::vector<std::string> keys;
  {
    auto st = shared_->state.read();
    // Membership isn't tested here, unlike in servers_shared_with, so a server the user has left
    // since the block is told too.
    for (const auto& s : st->servers)
      if (connected_with_friends(s)) keys.push_back(s.key);
  }
  for (const auto& key : keys) send(key, req::Unblock{std::string(user_id)});
}

// Leaves a (server key, conversation id) pair in `dm_to_open` and asks for a repaint. A
// conversation already held is opened without a request; otherwise the pair is set once the server
// has answered.
void Engine::open_dm(std::string_view key, std::string_view user_id) {
  std::optional<std::int64_t> existing;
  {
    // Only the id leaves this scope, so the state lock is gone before `dm_to_open` is locked.
    auto st = shared_->state.read();
    if (const auto* s = st->find_server(key)) {
      auto it = std::find_if(s->dms.begin(), s->dms.end(), [&](const Dm& d) { return d.with == user_id; });
      if (it != s->dms.end()) existing = it->id;
    }
  }
  if (existing) {
    {
      auto dm = shared_->dm_to_open.lock();
      dm->emplace(std::string(key), *existing);
    }
    shared_->repaint();
    return;
  }
  auto session = Engine::session(key);
  if (!session) return;
  lib::request_task(shared_, *session, req::OpenDm{std::string(user_id)},
                    [key = std::string(key)](EngineShared& shared, Event answer) {
                      // Any other answer, an error included, ends here without opening anything.
                      auto* opened = std::get_if<ev::DmOpened>(&answer);
                      if (!opened) return;
                      // Read before the conversation is moved into the state below.
                      const std::int64_t id = opened->dm.id;
                      {
                        // The conversation is stored before its id is published, so whoever picks
                        // up the id can already find it.
                        auto st = shared.state.write();
                        if (auto* s = st->find_server(key)) s->upsert_dm(std::move(opened->dm));
                      }
                      {
                        auto dm = shared.dm_to_open.lock();
                        dm->emplace(key, id);
                      }
                      shared.repaint();
                    });
}

}  // namespace tovra
