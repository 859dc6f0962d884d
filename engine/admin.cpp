// Server administration for owners and administrators: invites, the GIF
// key, the bug-report collection, emoji names and the backups root. The
// server checks every permission; its refusals become error notices through
// the request task.
#include <algorithm>

#include "engine/bug_list.h"
#include "engine/engine.h"
#include "proto/invite_link.h"
#include "proto/text.h"

namespace tovra {

namespace lib {

// New reports come first, then the rest whatever their status, each group with the highest id on
// top. Ids 2 (new), 5 (not new) and 3 (new) become 3, 2, 5.
void sort_bug_list(std::vector<BugEntry>& reports) {
  std::stable_sort(reports.begin(), reports.end(), [](const BugEntry& a, const BugEntry& b) {
    const bool a_new = a.status == BugStatus::New;
    const bool b_new = b.status == BugStatus::New;
    if (a_new != b_new) return a_new;
    return a.id > b.id;
  });
}

}  // namespace lib

void Engine::create_invite(std::string_view key, std::optional<std::uint32_t> max_uses,
                           std::optional<std::uint64_t> expires_secs) {
  auto session = Engine::session(key);
  if (!session) return;
  // The callback keeps its own copy of the key, because the view passed in need not outlive this
  // call.
  lib::request_task(shared_, *session, req::CreateInvite{max_uses, expires_secs},
                    [key = std::string(key)](EngineShared& shared, Event answer) {
                      auto* created = std::get_if<ev::InviteCreated>(&answer);
                      if (!created) return;
                      {
                        // Looks the server up again, since it may be gone by the time the answer
                        // arrives. The braces release the write lock before the repaint.
                        auto st = shared.state.write();
                        if (auto* s = st->find_server(key)) s->last_invite = invite::parse_or_text(created->link);
                      }
                      shared.repaint();
                    });
}

void Engine::set_giphy_key(std::string_view key, std::string_view giphy_key) {
  auto session = Engine::session(key);
  if (!session) return;
  std::string trimmed(text::trim_white_space(giphy_key));
  // Must be read before trimmed is moved into the request. A key of blanks alone trims to nothing
  // and counts as switching the search off.
  const bool on = !trimmed.empty();
  lib::request_task(shared_, *session, req::SetGiphyKey{std::move(trimmed)}, [on](EngineShared& shared, Event) {
    auto st = shared.state.write();
    st->push_notice(on ? "GIF search is on for everyone in this server." : "GIF search is off on this server.", false);
  });
}

void Engine::list_bugs(std::string_view key) {
  auto session = Engine::session(key);
  if (!session) return;
  lib::request_task(shared_, *session, req::ListBugs{}, [key = std::string(key)](EngineShared& shared, Event answer) {
    auto* bugs = std::get_if<ev::Bugs>(&answer);
    if (!bugs) return;
    // Sorted before the write lock is taken, to hold that lock only for the swap.
    lib::sort_bug_list(bugs->reports);
    auto st = shared.state.write();
    st->bugs.insert_or_assign(key, std::move(bugs->reports));
  });
}

// Changes the held entry at once, without waiting for the server. The list isn't sorted again, so
// the entry keeps its place until list_bugs replaces the list.
void Engine::set_bug_status(std::string_view key, std::int64_t id, BugStatus status) {
  {
    // This scope ends before send, so the request goes out without the lock held.
    auto st = shared_->state.write();
    if (auto it = st->bugs.find(key); it != st->bugs.end()) {
      auto entry = std::find_if(it->second.begin(), it->second.end(), [&](const BugEntry& b) { return b.id == id; });
      if (entry != it->second.end()) entry->status = status;
    }
  }
  send(key, req::SetBugStatus{id, status});
}

void Engine::set_bug_reports(std::string_view key, bool on) {
  send(key, req::SetBugReports{on});
}

void Engine::rename_emoji(std::string_view key, std::string_view emoji_id, std::string_view name) {
  send(key, req::RenameEmoji{std::string(emoji_id), std::string(name)});
}

void Engine::set_backup_dir(std::optional<std::filesystem::path> dir) {
  // Held until the save is done, so no other change can slip in between setting the folder and
  // writing it.
  auto cfg = shared_->config.lock();
  cfg->backup_dir = std::move(dir);
  lib::save_config(*shared_, *cfg);
}

}  // namespace tovra
