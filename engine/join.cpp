// Joining a server by invite link: the full fingerprint (from the link, a
// saved server, or a probe), the saved entry, and a fresh session.
#include <pthread.h>

#include <cassert>
#include <cstring>
#include <future>

#include "engine/engine.h"
#include "proto/base64.h"
#include "proto/invite_link.h"

namespace tovra {
namespace {

[[maybe_unused]] bool on_network_thread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strcmp(name, "tovra-net") == 0;
}

// The saved server whose host and port are the link's and whose key starts
// with the link's fingerprint bytes.
std::optional<quic::Fingerprint> saved_fingerprint(EngineShared& shared, const InviteLink& link) {
  auto cfg = shared.config.lock();
  for (const auto& e : cfg->servers) {
    auto bytes = crypto::key_bytes_from_text(e.key);
    if (!bytes || e.host != link.host || e.port != link.port) continue;
    quic::Fingerprint fp{};
    std::copy(bytes->begin(), bytes->end(), fp.begin());
    if (invite::fingerprint_matches(link, fp)) return fp;
  }
  return std::nullopt;
}

// The fingerprint probe, run on the engine's runtime while the caller waits.
Result<quic::Fingerprint> probe(const std::shared_ptr<EngineShared>& shared, const InviteLink& link) {
  using Probe = std::optional<Result<quic::Fingerprint>>;
  // Shared with the completion: a runtime that drops the task unrun breaks
  // the promise instead of leaving the caller waiting.
  auto done = std::make_shared<std::promise<Probe>>();
  auto result = done->get_future();
  asio::co_spawn(
      shared->executor,
      [shared, link]() -> asio::awaitable<Probe> {
        // A named local: g++ 12 destroys some temporaries made inside a
        // co_await expression twice.
        auto probing = net::fetch_fingerprint(*shared->endpoints, link.host, link.port, link.fingerprint, link.fp_len);
        co_return co_await std::move(probing);
      },
      [done](std::exception_ptr e, Probe r) { done->set_value(e ? Probe() : std::move(r)); });
  try {
    if (auto r = result.get()) return std::move(*r);
  } catch (const std::future_error&) {
  }
  return make_error("joining failed");
}

}  // namespace

Result<std::string> Engine::join(std::string_view link_text) {
  assert(!on_network_thread() && "Engine::join blocks: call it from the interface or the bot's own thread");
  auto& shared = *shared_;
  auto link = invite::parse(link_text);
  if (!link) return invite::to_error(link.error());

  quic::Fingerprint digest{};
  if (link->fp_len == 32) {
    digest = link->fingerprint;
  } else if (auto saved = saved_fingerprint(shared, *link)) {
    digest = *saved;
  } else {
    auto probed = probe(shared_, *link);
    if (!probed) return probed.error();
    digest = *probed;
  }
  const std::string key = base64::encode(digest);

  bool same_entry = false;
  bool new_invite = false;
  {
    auto cfg = shared.config.lock();
    for (const auto& e : cfg->servers)
      if (e.key == key && e.host == link->host && e.port == link->port) {
        same_entry = true;
        new_invite = link->code && e.invite != link->code;
      }
  }
  if (session(key)) {
    auto st = shared.state.read();
    const auto* s = st->find_server(key);
    // A session still trying to log in would do so with the saved invite:
    // a link with another code replaces it and starts again, or a stale
    // code would keep a fresh invite from ever being used.
    const bool stale_login = new_invite && s && s->status.state != state::ConnState::Connected;
    if (same_entry && s && s->status.state != state::ConnState::Failed && !stale_login) return key;
  }

  ServerEntry entry;
  {
    auto cfg = shared.config.lock();
    auto& servers = cfg->servers;
    auto it = std::find_if(servers.begin(), servers.end(), [&](const ServerEntry& e) { return e.key == key; });
    if (it != servers.end()) {
      it->host = link->host;
      it->port = link->port;
      if (link->code) it->invite = link->code;
    } else {
      it = servers.insert(servers.end(), ServerEntry{key, link->host, link->port, link->code, link->host});
    }
    entry = *it;
    lib::save_config(shared, *cfg);
  }
  {
    auto live = shared.sessions.lock();
    if (auto it = live->find(key); it != live->end()) {
      it->second.close();
      live->erase(it);
    }
  }
  {
    auto st = shared.state.write();
    if (auto* s = st->find_server(key))
      s->status = state::ConnStatus::connecting();
    else
      st->servers.emplace_back(key, link->host, invite::host_port(*link));
  }
  auto handle = server::start_session(shared_, std::move(entry));
  {
    auto live = shared.sessions.lock();
    live->insert_or_assign(key, std::move(handle));
  }
  shared.repaint();
  return key;
}

}  // namespace tovra
