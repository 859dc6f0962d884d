// Engine::fetch_file: the interface's way to the file cache.
#include "engine/engine.h"
#include "engine/download_task.h"

namespace tovra {

state::FileState Engine::fetch_file(std::string_view key, std::string_view id) {
  {
    auto cache = shared_->files.lock();
    auto known = cache->get(key, id);
    // A failed download is not retried while its entry stays.
    if (known.kind != state::FileState::Kind::Missing) return known;
  }
  auto s = session(key);
  if (!s) return state::FileState::missing();
  auto connection = s->connection()->get();
  if (!connection) return state::FileState::missing();
  {
    // Checked again: a caller on another thread may have started it meanwhile.
    auto cache = shared_->files.lock();
    auto known = cache->get(key, id);
    if (known.kind != state::FileState::Kind::Missing) return known;
    cache->mark_loading(std::string(key), std::string(id));
  }
  asio::co_spawn(shared_->executor,
                 lib::download_task(shared_, std::move(*connection), std::string(key), std::string(id)),
                 asio::detached);
  return state::FileState::loading();
}

}  // namespace tovra
