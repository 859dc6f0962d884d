#pragma once
// The frame loop's reactions to the update state, once a frame before the
// drawing: a newly offered release is announced once with a notice; a
// stored package is installed after resume.json is written (and the client
// quits to make way for the new version); a failed download or install
// becomes the error notice "Update failed: ..." and the offer comes back.
//
// Thread: the interface thread (it blocks while the package manager runs).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/ui/window.h"
#include "proto/result.h"

namespace tovra::update {

inline constexpr std::string_view kAnnounceFormat = "Tovra {} is out. Click the green arrow at the top left to update.";
inline constexpr std::string_view kFailedFormat = "Update failed: {}";

// What the step does to the world; tests replace installing and quitting.
struct FrameHooks {
  // Installs the stored package (update::install by default).
  std::function<Result<void>(const std::filesystem::path&, std::string_view)> install;
  // Lets go of the single-instance lock, so the copy reopened after the
  // install takes it instead of handing its link to this dying one.
  std::function<void()> release_instance_lock;
  // Ends the process with status 0 (after the engine was shut down).
  std::function<void()> quit;
  std::chrono::milliseconds quit_delay{300};
};

// The step the App runs once a frame (AppStart::update_step). It keeps the
// release last announced.
std::function<void(const app::FrameContext&, const app::NavState&, app::WindowControl&)> frame_step(
    FrameHooks hooks = {});

}  // namespace tovra::update
