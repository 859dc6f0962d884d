// Where applied events reach the file cache (the sound effects are in
// sound_effects.cpp, the call's route in voice_leave.cpp).
#include <spdlog/spdlog.h>

#include "engine/engine.h"

namespace tovra {

void EngineShared::forget_cached_files(const std::string& key, const std::vector<std::string>& ids) {
  std::lock_guard lock(files_mu);
  for (const auto& id : ids) files.remove(key, id);
}

}  // namespace tovra
