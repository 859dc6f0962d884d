/*
 * Fetches one file over the connection and records its bytes or its error text in the cache, so a
 * failure is stored too, then asks for a repaint.
 */
#include "engine/download_task.h"

#include "engine/file_transfer.h"

namespace tovra::lib {

asio::awaitable<void> download_task(std::shared_ptr<EngineShared> engine, quic::Connection connection,
                                    std::string server_key, std::string file_id) {
  auto fetching = net::download(std::move(connection), file_id, engine->timing.files);
  auto got = co_await std::move(fetching);
  {
    // Locked only after the await, so the cache stays free for others while the download is under
    // way.
    auto cache = engine->files.lock();
    if (got)
      cache->insert_ready(std::move(server_key), std::move(file_id), std::move(*got));
    else
      cache->insert(std::move(server_key), std::move(file_id), state::FileState::failed(got.message()));
  }
  engine->repaint();
}

}  // namespace tovra::lib
