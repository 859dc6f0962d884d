#pragma once
// The desktop client's engine: Engine::start with the profile (or the data
// folder as given), the repaint callback and the push-to-talk watcher.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "proto/result.h"

namespace tovra::app {

// The engine's start error unchanged.
Result<std::shared_ptr<Engine>> start_desktop_engine(std::optional<std::string> profile,
                                                     std::optional<std::filesystem::path> data_folder,
                                                     std::function<void()> repaint);

}  // namespace tovra::app
