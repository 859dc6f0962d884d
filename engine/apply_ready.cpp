// The ready snapshot of a login: the server's state replaced, unread marks
// derived from the saved read positions, first positions recorded.
#include <algorithm>

#include "engine/engine.h"
#include "engine/id_math.h"

namespace tovra::server {
namespace {

// Marks a channel or DM unread from `first`; an existing first-unread entry
// of an already unread channel stays.
void mark_unread(state::ServerState& s, std::int64_t channel_id, std::int64_t first) {
  if (s.unread.insert(channel_id).second)
    s.first_unread[channel_id] = first;
  else
    s.first_unread.try_emplace(channel_id, first);
}

}  // namespace

void apply_ready(EngineShared& shared, const std::string& key, Event event) {
  auto* ready = std::get_if<ev::Ready>(&event);
  if (!ready) return;
  std::unordered_map<std::int64_t, std::int64_t> read;
  {
    auto cfg = shared.config.lock();
    if (auto it = cfg->last_read.find(key); it != cfg->last_read.end()) read = it->second;
  }
  // Sorted before the lock is taken.
  state::sort_roles(ready->roles);
  state::sort_channels(ready->channels);
  const bool channel_newest =
      std::find(ready->features.begin(), ready->features.end(), "channel_newest") != ready->features.end();

  std::vector<std::pair<std::int64_t, std::int64_t>> record;
  {
    auto st = shared.state.write();
    const std::string own = st->own_id;
    const bool server_muted = st->muted_servers.count(key) > 0;
    auto* s = st->find_server(key);
    if (!s) s = &st->servers.emplace_back(key, ready->server.name, std::string());

    if (channel_newest) {
      for (const auto& c : ready->channels) {
        auto r = read.find(c.id);
        if (r == read.end()) {
          record.emplace_back(c.id, c.last_message.value_or(0));
          continue;
        }
        if (!c.last_message || r->second >= *c.last_message) continue;
        if (c.last_from && *c.last_from == own) {
          record.emplace_back(c.id, *c.last_message);
          continue;
        }
        if (server_muted || st->muted_channels.count({key, c.id}) > 0) continue;
        if (c.last_from && st->blocked.count(*c.last_from) > 0) continue;
        mark_unread(*s, c.id, state::next_id(r->second));
      }
    }

    s->status = state::ConnStatus::connected();
    s->name = ready->server.name;
    s->info = std::move(ready->server);
    s->me = std::move(ready->me);
    s->channels = std::move(ready->channels);
    s->members.clear();
    for (auto& m : ready->members) {
      auto id = m.user_id;
      s->members.insert_or_assign(std::move(id), std::move(m));
    }
    s->voice.clear();
    for (auto& v : ready->voice) s->voice.insert_or_assign(v.session, std::move(v));
    s->roles = std::move(ready->roles);
    s->features = std::move(ready->features);
    s->relations.clear();
    for (auto& r : ready->relations) s->relations.insert_or_assign(std::move(r.user_id), r.kind);

    s->dms.clear();
    for (auto& dm : ready->dms) {
      if (dm.last_message && !(dm.last_from && *dm.last_from == own)) {
        auto r = read.find(dm.id);
        if (r == read.end() || r->second < *dm.last_message) {
          mark_unread(*s, dm.id, r != read.end() ? state::next_id(r->second) : *dm.last_message);
          s->mentions.try_emplace(dm.id, 1);
        }
      }
      s->upsert_dm(std::move(dm));
    }
    for (auto& [id, view] : s->views) view.live = false;
  }
  for (auto [channel, message] : record) shared.set_last_read(key, channel, message, false);
  shared.repaint();
}

void sync_blocks(EngineShared& shared, const std::string& key) {
  std::vector<std::string> ids;
  {
    auto st = shared.state.read();
    const auto* s = st->find_server(key);
    if (!s || std::find(s->features.begin(), s->features.end(), "friends") == s->features.end()) return;
    // A block tells the server that this user blocked someone; asked for
    // every locally blocked id, a server listing invented or harvested
    // members would learn whom the user blocked anywhere. So only blocks
    // owed to this server, or of someone who wrote here, go out.
    const auto owed = st->blocks_owed.find(key);
    for (const auto& id : st->blocked) {
      if (!s->member(id)) continue;
      auto r = s->relations.find(id);
      if (r != s->relations.end() && r->second == RelationKind::Blocked) continue;
      const bool is_owed = owed != st->blocks_owed.end() && owed->second.contains(id);
      if (is_owed || s->wrote_here(id)) ids.push_back(id);
    }
  }
  auto session = Engine::session(shared, key);
  if (!session) return;
  shared.state.write()->blocks_owed.erase(key);
  for (auto& id : ids) session->send(req::Block{std::move(id)});
}

}  // namespace tovra::server
