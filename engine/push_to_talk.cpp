// The engine's side of the push-to-talk key watcher (started by
// Engine::start when the host asks for it).
#include "engine/engine.h"
#include "engine/hotkey/ptt_watcher.h"

namespace tovra {

void Engine::set_ptt_key(std::string name) {
  if (ptt_) ptt_->set_key(std::move(name));
}

}  // namespace tovra
