// A channel's history, page by page: the fetch rule (one fetch per channel
// at a time, nothing older once complete) and the merge of the answer.
#include "engine/engine.h"
#include "engine/history.h"

namespace tovra {

// Setting `loading` claims the view, and apply_history_answer is what releases it. Each path after
// the claim must therefore reach that function, or the channel would refuse further fetches.
void Engine::fetch_history(std::string_view key, std::int64_t channel_id, bool older) {
  std::optional<std::int64_t> before;
  {
    // Check and claim happen under one write lock, so two callers can't both start a fetch. The
    // scope must end before apply_history_answer takes the same lock.
    auto st = shared_->state.write();
    auto* s = st->find_server(key);
    if (!s) return;
    auto& view = s->view(channel_id);
    if (view.loading || (older && view.complete)) return;
    view.loading = true;
    if (older) before = view.messages.oldest_id();
  }
  auto session = this->session(key);
  if (!session) {
    // Nothing goes out, so nothing is in flight: a later fetch may try again.
    lib::apply_history_answer(*shared_, std::string(key), channel_id, older, std::nullopt);
    return;
  }
  auto reply = session->request(req::FetchHistory{channel_id, before, lib::kHistoryPage});
  auto executor = shared_->executor;
  // The coroutine holds its own shared pointer and key copy, since the caller's string view may be
  // gone by the time the reply arrives.
  asio::co_spawn(
      executor,
      [shared = shared_, reply = std::move(reply), key = std::string(key), channel_id,
       older]() mutable -> asio::awaitable<void> {
        auto answer = co_await reply.wait();
        lib::apply_history_answer(*shared, key, channel_id, older, std::move(answer));
      },
      asio::detached);
}

namespace lib {

void apply_history_answer(EngineShared& shared, const std::string& key, std::int64_t channel_id, bool older,
                          std::optional<Event> answer) {
  std::optional<std::int64_t> newest;
  bool dm = false;
  {
    auto st = shared.state.write();
    auto* s = st->find_server(key);
    if (s) {
      auto& view = s->view(channel_id);
      view.loading = false;
      dm = std::any_of(s->dms.begin(), s->dms.end(), [&](const Dm& d) { return d.id == channel_id; });
      if (answer) {
        // An error leaves `complete` and the held messages as they were, so the same page can be
        // asked for again.
        if (auto* err = std::get_if<ev::Error>(&*answer)) {
          st->push_notice(err->message, true);
        } else if (auto* page = std::get_if<ev::History>(&*answer)) {
          if (!older) {
            // Merging alone could leave a hole: with ids 1-50 held and 101-150 arriving, 51-100
            // would be missing, and paging back from the oldest id would never fetch them.
            view.messages.clear();
            view.live = true;
          }
          view.complete = page->complete;
          view.messages.merge(std::move(page->messages));
          // Taken after the merge and carried out of the lock, because marking it read happens
          // once the state is released.
          if (!older) newest = view.messages.newest_id();
        }
      }
    }
  }
  if (newest && shared.window_active()) {
    bool on_screen = false;
    {
      // Copied into a bool so this lock, too, is released before set_last_read runs.
      auto viewed = shared.viewed_channel.lock();
      on_screen = *viewed && (*viewed)->first == key &&
                  (*viewed)->second == channel_id;
    }
    if (on_screen) shared.set_last_read(key, channel_id, *newest, dm);
  }
  shared.repaint();
}

}  // namespace lib
}  // namespace tovra
