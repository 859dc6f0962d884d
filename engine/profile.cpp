// What the user is to others (display name, picture) and how the client
// treats others (mutes, volumes). Each change is saved to config.json at
// once and mirrored in the shared state for the interface.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/picture_tasks.h"
#include "proto/crypto/digest.h"
#include "proto/private_files.h"
#include "proto/read_file.h"
#include "proto/text_clean.h"

namespace tovra {
namespace {

using VolumeMap = std::unordered_map<std::string, float>;

// One algorithm for the voice and the screen-sound volumes.
void set_volume(EngineShared& shared, VolumeMap Config::*saved, VolumeMap state::SharedState::*mirror,
                std::string_view user_id, float volume) {
  // A NaN or infinite factor would not survive the file; it comes from no
  // slider, so it changes nothing.
  if (!std::isfinite(volume)) return;
  const float v = std::clamp(volume, 0.0f, 2.0f);
  {
    auto cfg = shared.config.lock();
    ((*cfg).*saved)[std::string(user_id)] = v;
    lib::save_config(shared, *cfg);
  }
  {
    auto st = shared.state.write();
    ((*st).*mirror)[std::string(user_id)] = v;
  }
  // The running call's mixer takes the factor with the call code.
}

std::vector<std::string> session_keys(EngineShared& shared) {
  std::vector<std::string> keys;
  auto live = shared.sessions.lock();
  for (const auto& [key, handle] : *live) keys.push_back(key);
  return keys;
}

}  // namespace

void Engine::update_profile(std::string_view name) {
  auto cleaned = control::clean_text(name, 32);
  if (!cleaned) return;
  {
    auto cfg = shared_->config.lock();
    cfg->display_name = *cleaned;
    lib::save_config(*shared_, *cfg);
  }
  {
    auto st = shared_->state.write();
    st->display_name = *cleaned;
  }
  for (const auto& key : session_keys(*shared_)) send(key, req::UpdateProfile{*cleaned});
}

void Engine::set_avatar(std::optional<Bytes> image) {
  const auto path = shared_->data_folder / "avatar.png";
  if (!image) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // whatever stays, the sync works from what is there
  } else {
    // Whole or not at all: the sync must never upload half a picture.
    auto written = state::write_atomic(
        path, std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    if (!written) {
      std::error_code ec;
      std::filesystem::remove(shared_->data_folder / "avatar.tmp", ec);
      notice("Couldn't save your picture: " + written.message());
      return;
    }
    // Servers store the picture under this same id, so the own picture is
    // never downloaded back from any of them.
    const std::string id = crypto::sha256_hex(shared_->identity.user_id(), crypto::ByteView(std::span(*image)));
    auto bytes = std::make_shared<const Bytes>(std::move(*image));
    std::vector<std::string> keys;
    {
      auto st = shared_->state.read();
      for (const auto& s : st->servers) keys.push_back(s.key);
    }
    auto cache = shared_->files.lock();
    for (auto& key : keys) cache->insert_ready(std::move(key), id, bytes);
  }
  {
    // Read again at the next look, whatever the file's time says.
    auto avatar = shared_->own_avatar.lock();
    avatar->reset();
  }
  for (auto& key : session_keys(*shared_)) server::sync_avatar(shared_, std::move(key));
  shared_->repaint();
}

namespace {

std::shared_ptr<const OwnPicture> own_picture_of(Bytes bytes) {
  auto picture = std::make_shared<OwnPicture>();
  picture->digest = crypto::digest_hex(crypto::ByteView(std::span(bytes)));
  picture->bytes = std::move(bytes);
  return picture;
}

}  // namespace

std::shared_ptr<const OwnPicture> Engine::own_avatar() const {
  const auto path = shared_->data_folder / "avatar.png";
  decltype(EngineShared::OwnAvatarRead::file) file;
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0)
    file.emplace(std::uintmax_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 std::uint64_t(st.st_ino));
  auto avatar = shared_->own_avatar.lock();
  if (!*avatar || (*avatar)->file != file) {
    std::shared_ptr<const OwnPicture> picture;
    if (file)
      if (auto text = read_file_if_exists(path); text && *text)
        picture = own_picture_of(Bytes((*text)->begin(), (*text)->end()));
    *avatar = EngineShared::OwnAvatarRead{file, std::move(picture)};
  }
  return (*avatar)->picture;
}

void Engine::set_muted(std::string_view key, std::optional<std::int64_t> channel_id, bool muted) {
  const std::string k(key);
  {
    auto held = shared_->config.lock();
    Config& cfg = *held;
    if (!channel_id) {
      if (muted)
        cfg.muted_servers.insert(k);
      else
        cfg.muted_servers.erase(k);
    } else if (muted) {
      cfg.muted_channels[k].insert(*channel_id);
    } else if (auto it = cfg.muted_channels.find(k); it != cfg.muted_channels.end()) {
      it->second.erase(*channel_id);  // an emptied set stays
    }
    lib::save_config(*shared_, cfg);
  }
  auto st = shared_->state.write();
  if (!channel_id) {
    if (muted)
      st->muted_servers.insert(k);
    else
      st->muted_servers.erase(k);
  } else if (muted) {
    st->muted_channels.emplace(k, *channel_id);
  } else {
    st->muted_channels.erase({k, *channel_id});
  }
}

void Engine::set_user_volume(std::string_view user_id, float volume) {
  set_volume(*shared_, &Config::user_volumes, &state::SharedState::user_volumes, user_id, volume);
}

void Engine::set_stream_volume(std::string_view user_id, float volume) {
  set_volume(*shared_, &Config::stream_volumes, &state::SharedState::stream_volumes, user_id, volume);
}

}  // namespace tovra
