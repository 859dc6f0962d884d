// What the user is to others (display name, picture) and how the client
// treats others (mutes, volumes). Each change is saved to config.json at
// once and mirrored in the shared state for the interface.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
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
    std::lock_guard lock(shared.config_mu);
    (shared.config.*saved)[std::string(user_id)] = v;
    lib::save_config(shared, shared.config);
  }
  {
    auto st = shared.state.write();
    ((*st).*mirror)[std::string(user_id)] = v;
  }
  // The running call's mixer takes the factor with the call code.
}

}  // namespace

void Engine::update_profile(std::string_view name) {
  auto cleaned = control::clean_text(name, 32);
  if (!cleaned) return;
  {
    std::lock_guard lock(shared_->config_mu);
    shared_->config.display_name = *cleaned;
    lib::save_config(*shared_, shared_->config);
  }
  {
    auto st = shared_->state.write();
    st->display_name = *cleaned;
  }
  std::vector<std::string> keys;
  {
    std::lock_guard lock(shared_->sessions_mu);
    for (const auto& [key, handle] : shared_->sessions) keys.push_back(key);
  }
  for (const auto& key : keys) send(key, req::UpdateProfile{*cleaned});
}

std::optional<std::vector<std::uint8_t>> Engine::own_avatar() const {
  auto text = read_file_if_exists(shared_->data_folder / "avatar.png");
  if (!text || !*text) return std::nullopt;
  return std::vector<std::uint8_t>((*text)->begin(), (*text)->end());
}

void Engine::set_muted(std::string_view key, std::optional<std::int64_t> channel_id, bool muted) {
  const std::string k(key);
  {
    std::lock_guard lock(shared_->config_mu);
    auto& cfg = shared_->config;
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
