// Where applied events reach the file cache (the sound effects are in
// sound_effects.cpp, the call's route in voice_leave.cpp).
#include <spdlog/spdlog.h>

#include "engine/engine.h"

namespace tovra {

void EngineShared::forget_cached_files(const std::string& key, const std::vector<std::string>& ids) {
  auto cache = files.lock();
  for (const auto& id : ids) cache->remove(key, id);
}

}  // namespace tovra
