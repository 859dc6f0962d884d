// Where applied events reach the parts of the engine beside the shared
// state: the running call and the file cache (the sound effects are in
// sound_effects.cpp). Until the call part is built, voice updates are only
// logged.
#include <spdlog/spdlog.h>

#include "engine/engine.h"

namespace tovra {

void EngineShared::forward_to_call(const std::string& key, VoiceUpdate update) {
  spdlog::debug("voice update {} for {} (no call yet)", update.value.index(), key);
}

void EngineShared::forget_cached_files(const std::string& key, const std::vector<std::string>& ids) {
  std::lock_guard lock(files_mu);
  for (const auto& id : ids) files.remove(key, id);
}

}  // namespace tovra
