// Who may back up, one backup with its status, and the back-up button's
// task and entry points.
#include "engine/backups.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/backup/backup_job.h"
#include "engine/backup/folders.h"

namespace tovra {
namespace state {

// A known server without a member record for the user counts as not owned. This form takes no lock
// itself, so the caller must already hold the shared state's lock.
bool SharedState::can_back_up(std::string_view key) const {
  const ServerState* s = find_server(key);
  if (!s || !s->me || s->me->role != MemberRole::Owner) return false;
  return std::find(s->features.begin(), s->features.end(), "backup") != s->features.end();
}

// The temporary read guard lasts until the end of the statement, so the lock covers the whole
// check and is gone on return.
bool SharedState::can_back_up(const FairRwLock<SharedState>& lock, std::string_view key) {
  return lock.read()->can_back_up(key);
}

}  // namespace state

namespace backup {
namespace {

// The community's name as the shared state holds it; empty for an unknown
// server. A recursive read: the interface asks for the folder while its
// frame holds the read lock.
std::string community_name(EngineShared& shared, std::string_view key) {
  // The name is returned as a copy, made before the guard is released.
  auto st = shared.state.read_recursive();
  const auto* s = st->find_server(key);
  return s ? s->info.name : std::string();
}

// Steps 3 to 15 of a run, once the status says running.
asio::awaitable<Result<BackupInfo>> make_it(std::shared_ptr<EngineShared> shared, const std::string& key) {
  // Everything the backup needs is gathered here under one short lock after another; the long
  // transfer below then runs with none held.
  BackupJob job;
  job.key = key;
  job.name = community_name(*shared, key);
  {
    auto cfg = shared->config.lock();
    for (const auto& e : cfg->servers)
      if (e.key == key) {
        // A server that is missing from the config leaves host and port at their defaults and does
        // not stop the run.
        job.host = e.host;
        job.port = e.port;
        break;
      }
  }
  std::optional<quic::Connection> connection;
  if (auto session = Engine::session(*shared, key)) connection = session->connection()->get();
  if (!connection) co_return make_error(std::string(NOT_CONNECTED_TEXT));
  job.connection = std::move(*connection);
  // Resolving the folder takes the config lock again, so the block above must have released it
  // first.
  job.folder = server_folder(*shared, key, job.name);
  job.limits = shared->backup_timing.fetch;
  job.now_ms = shared->backup_timing.now_ms;
  auto made = co_await make_backup(std::move(job));
  co_return made;
}

}  // namespace

std::filesystem::path backup_root(EngineShared& shared) {
  std::optional<std::string> chosen;
  {
    // The choice is copied out, so the fallback between folders is worked out after the lock is
    // released.
    auto cfg = shared.config.lock();
    if (cfg->backup_dir) chosen = cfg->backup_dir->string();
  }
  return backup_root(chosen, shared.data_folder);
}

std::filesystem::path server_folder(EngineShared& shared, std::string_view key, std::string_view name) {
  return backup::server_folder(backup_root(shared), key, name);
}

asio::awaitable<Result<BackupInfo>> run(std::shared_ptr<EngineShared> shared, std::string key) {
  // Refused before the status is touched, so this failure leaves no trace in it.
  if (!state::SharedState::can_back_up(shared->state, key)) co_return make_error(std::string(NOT_OWNER_TEXT));
  {
    auto st = shared->state.write();
    auto& status = st->backups[key];
    // Test and set share one write guard: of two runs started together, the second sees true and
    // leaves here without clearing the first one's flag.
    if (status.running) co_return make_error(std::string(ALREADY_RUNNING_TEXT));
    status.running = true;
  }
  auto making = make_it(shared, key);
  auto made = co_await std::move(making);
  {
    auto st = shared->state.write();
    // Looked up afresh, since no reference into the state may be kept across the wait, when others
    // can change it.
    auto& status = st->backups[key];
    status.running = false;
    if (made) {
      // Only a success moves the time; a failure keeps the time of the last good backup beside the
      // new error.
      status.last_done = made->last_backup;
      status.last_error.reset();
    } else {
      status.last_error = made.message();
    }
  }
  shared->repaint();
  co_return made;
}

}  // namespace backup

namespace lib {

asio::awaitable<void> back_up_task(std::shared_ptr<EngineShared> shared, std::string key) {
  auto running = backup::run(shared, std::move(key));
  auto made = co_await std::move(running);
  {
    // A refusal by run, such as a backup already under way, ends up as an error notice too.
    auto st = shared->state.write();
    if (made)
      st->push_notice(fmt::format("Backed up {} ({} files).", made->name, made->files), false);
    else
      st->push_notice("Couldn't back up the server: " + made.message(), true);
  }
  shared->repaint();
}

}  // namespace lib

void Engine::back_up(std::string_view key) {
  // The key is copied because the task is detached and may outlive the caller's view.
  asio::co_spawn(shared_->executor, lib::back_up_task(shared_, std::string(key)), asio::detached);
}

std::filesystem::path Engine::backup_root() const { return backup::backup_root(*shared_); }

std::filesystem::path Engine::backup_folder(std::string_view key) const {
  // Uses the same name lookup as a run, so the folder shown is the one a backup started now would
  // use.
  return backup::server_folder(*shared_, key, backup::community_name(*shared_, key));
}

}  // namespace tovra
