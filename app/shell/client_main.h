#pragma once
// The whole life of the client process: options, data folder, single
// instance, logging, crash hook, then the window with the first renderer
// that works. The engine is started by the window-creation step through a
// factory, so the real program and the fixture program differ only there.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/repaint.h"
#include "app/toolkit/platform.h"
#include "app/update/update_resume.h"
#include "app/update/update_state.h"
#include "app/ui/window.h"
#include "engine/engine_api.h"
#include "proto/result.h"
#include "proto/unique_fd.h"

namespace tovra::main {

struct EngineStart {
  std::optional<std::string> profile;
  app::RepaintCallback repaint;
  std::filesystem::path data_dir;
};
using EngineFactory = std::function<Result<std::shared_ptr<EngineApi>>(const EngineStart&)>;
// Starts what feeds the update state (none: the update checker's thread).
using UpdateStarter = std::function<void(const update::UpdateHandle&)>;

// What start-up hands to the window-creation step (used once).
struct Captured {
  std::filesystem::path data_dir;
  std::chrono::steady_clock::time_point start_time;
  std::string title;
  std::optional<std::string> profile;
  std::optional<std::string> link;
  // The single-instance lock, let go of before quitting to install an
  // update (none: running without one).
  UniqueFd* instance_lock = nullptr;
  UpdateStarter start_updates = {};
  // Where an update restarted the client from (resume.json, read once
  // before the first renderer is tried).
  std::optional<update::Resume> resume = {};
  // The desktop's services the App is handed (AppStart::platform).
  app::Platform platform = {};
};

// The window-creation step: fonts and theme, the repaint callback, the
// engine, then the application object. An engine that fails to start fails
// the step with its text.
Result<std::unique_ptr<app::WindowApp>> create_app(app::CreateContext& ctx, const Captured& captured,
                                                   const EngineFactory& start_engine);

// Runs the client with the arguments after the program name; returns the
// exit status: 0 after a normal close, help, --quit or a hand-off; 1 when no
// renderer could open the window.
int client_main(const std::vector<std::string>& args, const EngineFactory& start_engine,
                const UpdateStarter& start_updates = {}, const app::Platform& platform = {});

}  // namespace tovra::main
