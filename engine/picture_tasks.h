#pragma once
// Pictures the user puts on servers: the profile picture (avatar.png in the
// data folder, kept in step on every server that accepts pictures), a
// server's icon and its custom emoji. Each is one task on the engine's
// runtime: an upload of kind avatar, then the request that puts the new file
// id to use.
//
// The profile picture task reports failures only by a warn log (target
// tovra_engine) and the queued notices (lib::queue_notice); the icon and
// emoji tasks push error notices into the shared state.
#include <asio.hpp>

#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"

namespace tovra::lib {

// Makes the server's picture of the own member match avatar.png: nothing
// when the server lacks "avatars", has no session or no live connection, or
// already shows the same picture (same id: crypto::sha256_hex of the own
// user id and the bytes); an upload and `set_avatar` {id} for another
// picture; `set_avatar` {null} when avatar.png is gone but the server shows
// one. Only a missing avatar.png means "no picture": another read failure
// is logged and ends the task without sending anything.
asio::awaitable<void> avatar_sync_task(std::shared_ptr<EngineShared> engine, std::string server_key);

// Uploads `bytes` as the server's icon and sets it; no bytes remove the icon
// (no upload, no connection check: the request takes the session queue).
asio::awaitable<void> server_icon_task(std::shared_ptr<EngineShared> engine, std::string server_key,
                                       std::optional<std::shared_ptr<const Bytes>> bytes);

// Uploads `bytes` (as image/gif when animated, else image/png) and adds the
// emoji; success shows "Added :{name}:".
asio::awaitable<void> add_emoji_task(std::shared_ptr<EngineShared> engine, std::string server_key, std::string name,
                                     std::shared_ptr<const Bytes> bytes, bool animated);

}  // namespace tovra::lib

namespace tovra::server {

// Starts avatar_sync_task for the server on the engine's runtime; returns
// at once. Run after each login and for every session when avatar.png
// changes.
void sync_avatar(std::shared_ptr<EngineShared> engine, std::string server_key);

}  // namespace tovra::server
