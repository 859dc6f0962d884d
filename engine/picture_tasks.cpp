/*
 * Uploads pictures and then tells the server to use them, in coroutines that run detached on the
 * engine's executor. The Engine methods and sync_avatar only pack their arguments and start a
 * task. A task finds the session, uploads over its live connection, files the bytes in the shared
 * cache under the returned id, and sends a request with that id. Each task owns a shared pointer
 * to the engine, which keeps the state alive until it ends. Locks are held in short scopes and
 * never across a co_await.
 */
#include "engine/picture_tasks.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/engine_log.h"
#include "engine/file_transfer.h"
#include "proto/crypto/digest.h"
#include "proto/image_sniff.h"
#include "proto/read_file.h"

namespace tovra::lib {
namespace {

const char* const kNotConnectedNow = "Not connected to that server right now.";

std::shared_ptr<spdlog::logger> engine_log() { return named_logger("tovra_engine"); }

void push_error(EngineShared& shared, std::string text) {
  auto st = shared.state.write();
  st->push_notice(std::move(text), true);
}

// Files the bytes just sent as ready under the id the server returned, so they are at hand when
// that id is shown.
void cache_upload(EngineShared& shared, const std::string& key, const std::string& id,
                  std::shared_ptr<const Bytes> bytes) {
  auto cache = shared.files.lock();
  cache->insert_ready(key, id, std::move(bytes));
}

}  // namespace

asio::awaitable<void> avatar_sync_task(std::shared_ptr<EngineShared> engine, std::string server_key) {
  EngineShared& shared = *engine;
  std::optional<std::string> current;
  std::string own_id;
  {
    // Everything needed from the state is copied out in this scope, so the read lock is gone
    // before the first wait. `current` stays empty both when the own member is not known yet and
    // when it has no picture.
    auto st = shared.state.read();
    const auto* s = st->find_server(server_key);
    if (!s || std::find(s->features.begin(), s->features.end(), "avatars") == s->features.end()) co_return;
    if (s->me) current = s->me->avatar;
    own_id = st->own_id;
  }
  auto session = Engine::session(shared, server_key);
  if (!session) co_return;

  auto read = read_file_if_exists(shared.data_folder / "avatar.png");
  if (!read) {
    engine_log()->warn("couldn't read the profile picture: {}", read.message());
    co_return;
  }
  std::optional<std::string> new_id;
  if (*read) {
    // One shared buffer serves the hash, the upload and the cache.
    auto bytes = std::make_shared<const Bytes>((*read)->begin(), (*read)->end());
    // The id can be worked out before uploading, from the own user id followed by the bytes. After
    // a second login with an unchanged avatar.png it equals `current`, and the task ends without
    // sending the file again.
    const std::string id = crypto::sha256_hex(own_id, crypto::ByteView(std::span(*bytes)));
    if (current && *current == id) co_return;
    auto connection = session->connection()->get();
    if (!connection) co_return;
    // The type comes from the content, not from the file's name; bytes that are not recognised are
    // sent as image/png.
    const std::string mime(control::image_mime(*bytes).value_or("image/png"));
    auto uploading = net::upload(*connection, FileKind::Avatar, "avatar.png", mime, bytes, shared.timing.files);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) {
      engine_log()->warn("couldn't upload the profile picture: {}", uploaded.message());
      queue_notice("Couldn't upload your profile picture: " + uploaded.message());
      co_return;
    }
    // Must come before the next line, which moves the id out of `uploaded`.
    cache_upload(shared, server_key, *uploaded, bytes);
    new_id = std::move(*uploaded);
  } else if (!current) {
    co_return;
  }
  // `new_id` is empty here only when avatar.png is missing while the server still shows a picture;
  // the request then clears it.
  auto reply = session->request(req::SetAvatar{std::move(new_id)});
  auto answer = co_await reply.wait();
  // No answer at all is passed over in silence; only an error answer is reported.
  if (answer)
    if (auto* err = std::get_if<ev::Error>(&*answer)) {
      engine_log()->warn("couldn't set the profile picture: {}", err->message);
      queue_notice("Couldn't set your profile picture: " + err->message);
    }
}

// The outer optional says whether there is an icon: empty means remove it. When it is set,
// set_server_icon has put a real buffer behind the pointer.
asio::awaitable<void> server_icon_task(std::shared_ptr<EngineShared> engine, std::string server_key,
                                       std::optional<std::shared_ptr<const Bytes>> bytes) {
  EngineShared& shared = *engine;
  auto session = Engine::session(shared, server_key);
  if (!session) co_return;
  std::optional<std::string> id;
  if (bytes) {
    auto connection = session->connection()->get();
    if (!connection) {
      push_error(shared, kNotConnectedNow);
      co_return;
    }
    // Name and type are fixed here; unlike the profile picture, the bytes are not inspected.
    auto uploading = net::upload(*connection, FileKind::Avatar, "icon.png", "image/png", *bytes, shared.timing.files);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) {
      push_error(shared, "Couldn't upload the icon: " + uploaded.message());
      shared.repaint();
      co_return;
    }
    cache_upload(shared, server_key, *uploaded, *bytes);
    id = std::move(*uploaded);
  }
  auto reply = session->request(req::SetServerIcon{std::move(id)});
  auto answer = co_await reply.wait();
  if (answer)
    if (auto* err = std::get_if<ev::Error>(&*answer)) push_error(shared, err->message);
  // Reached after success, refusal or a missing answer alike; only a refusal adds a notice.
  shared.repaint();
}

asio::awaitable<void> add_emoji_task(std::shared_ptr<EngineShared> engine, std::string server_key, std::string name,
                                     std::shared_ptr<const Bytes> bytes, bool animated) {
  EngineShared& shared = *engine;
  auto session = Engine::session(shared, server_key);
  if (!session) co_return;
  auto connection = session->connection()->get();
  if (!connection) {
    push_error(shared, kNotConnectedNow);
    co_return;
  }
  auto uploading = net::upload(*connection, FileKind::Avatar, "emoji", animated ? "image/gif" : "image/png", bytes,
                               shared.timing.files);
  auto uploaded = co_await std::move(uploading);
  if (!uploaded) {
    push_error(shared, "Couldn't upload the emoji: " + uploaded.message());
    shared.repaint();
    co_return;
  }
  cache_upload(shared, server_key, *uploaded, bytes);
  // `name` is copied, not moved, because the success notice below still needs it.
  auto reply = session->request(req::AddEmoji{name, *uploaded, animated});
  auto answer = co_await reply.wait();
  if (answer) {
    // Either outcome gives one notice, with the flag true for an error and false for success: the
    // name "wave" shows as "Added :wave:".
    auto st = shared.state.write();
    if (auto* err = std::get_if<ev::Error>(&*answer))
      st->push_notice(err->message, true);
    else
      st->push_notice(fmt::format("Added :{}:", name), false);
  }
  shared.repaint();
}

}  // namespace tovra::lib

namespace tovra::server {

void sync_avatar(std::shared_ptr<EngineShared> engine, std::string server_key) {
  // Taken before `engine` is moved into the task; read inside the call, it could come from a
  // pointer already emptied.
  auto executor = engine->executor;
  asio::co_spawn(executor, lib::avatar_sync_task(std::move(engine), std::move(server_key)), asio::detached);
}

}  // namespace tovra::server

namespace tovra {

// Returns before anything is uploaded. No value removes the icon, while a value holding zero bytes
// still counts as an icon and is uploaded.
void Engine::set_server_icon(std::string_view key, std::optional<Bytes> bytes) {
  std::optional<std::shared_ptr<const Bytes>> shared_bytes;
  if (bytes) shared_bytes = std::make_shared<const Bytes>(std::move(*bytes));
  asio::co_spawn(shared_->executor, lib::server_icon_task(shared_, std::string(key), std::move(shared_bytes)),
                 asio::detached);
}

// The key is copied into a string because the task outlives this call and the caller's view.
void Engine::add_emoji(std::string_view key, std::string name, Bytes bytes, bool animated) {
  asio::co_spawn(shared_->executor,
                 lib::add_emoji_task(shared_, std::string(key), std::move(name),
                                     std::make_shared<const Bytes>(std::move(bytes)), animated),
                 asio::detached);
}

}  // namespace tovra
