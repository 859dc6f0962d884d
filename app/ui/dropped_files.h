#pragma once
// Files dragged from the desktop onto the window: they are attached to the
// conversation on screen as if picked with the attach button. The window
// system hands over paths (GLFW 3.3 reports drops, not files hovering, so
// the "Drop images to send" overlay is drawn only while the platform says
// files hover, which only the fixture program does). Runs every frame after
// the modal window and the image viewer, inside the frame's read lock.
//
// Thread: the drop callback runs on the GUI thread inside event polling;
// the queue between it and the frame has its own mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

struct GLFWwindow;

namespace tovra::app {

struct FrameContext;
struct CallViewState;
struct NavState;

// The GLFW drop callback: queues the paths for the next frame.
void drop_callback(GLFWwindow* window, int count, const char** paths);
std::vector<std::string> take_dropped_paths();

// Where dropped files go this frame, and the place the overlay names.
struct DropTarget {
  std::string server;
  std::int64_t channel = 0;
  std::string place;  // "#general", "your chat with Bob", or empty
};
// The conversation on screen (a server's channel is remembered in `nav`
// once shown).
std::optional<DropTarget> drop_target(NavState& nav, const CallViewState& call_view, const state::SharedState& s);

void handle_dropped_files(const FrameContext& ctx, NavState& nav, const CallViewState& call_view,
                          const state::SharedState& s, std::vector<UiAction>& actions);

}  // namespace tovra::app
