/*
 * Fills an EngineOptions by moving the three arguments in, switches push-to-talk on and starts a
 * shared engine from it; options not set here keep their defaults.
 */
#include "app/shell/desktop_engine.h"

#include <utility>

namespace tovra::app {

Result<std::shared_ptr<Engine>> start_desktop_engine(std::optional<std::string> profile,
                                                     std::optional<std::filesystem::path> data_folder,
                                                     std::function<void()> repaint) {
  EngineOptions options;
  options.profile = std::move(profile);
  options.data_folder = std::move(data_folder);
  options.repaint = std::move(repaint);
  options.push_to_talk = true;
  return Engine::start_shared(std::move(options));
}

}  // namespace tovra::app
