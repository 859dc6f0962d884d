#pragma once
// The download task behind Engine::fetch_file, which fills the file cache.
// It runs on the engine's runtime and ends on its own. (The send task of a
// message with files is send_message_task.h.)
#include <asio.hpp>

#include <memory>
#include <string>

#include "engine/engine.h"
#include "quic/connection.h"

namespace tovra::lib {

// Downloads (server, id) and stores the outcome in the file cache: Ready
// with the bytes, or Failed with the error text. Then asks for a repaint.
asio::awaitable<void> download_task(std::shared_ptr<EngineShared> engine, quic::Connection connection,
                                    std::string server_key, std::string file_id);

}  // namespace tovra::lib
