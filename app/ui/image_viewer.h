#pragma once
// The image viewer: a picture attached to a message, shown large over the
// whole window with its name, size and pixel dimensions, and buttons to
// close it or save it. Drawn every frame while the App has an open image,
// right after the modal window, inside the frame's read lock.
//
// Thread: the GUI thread.
#include <cstdint>
#include <string>
#include <vector>

#include "app/toolkit/ui_action.h"

namespace tovra::app {

struct DialogState;
struct FrameContext;

struct ViewerImage {
  std::string server;
  std::string file;  // file id; the picture cache's key is picture_key("file", server, file)
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t width = 0, height = 0;
};

// "{} KB" (bytes / 1024, at least 1) below 1,048,576 bytes, else "{:.1} MB".
std::string viewer_size_text(std::uint64_t bytes);

// Largest decoded side of a viewed picture, in pixels.
inline constexpr std::uint32_t kViewerSide = 1600;

void image_viewer(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions);

// The caption's buttons: "Close" sets `close`; "Save as…", only while the
// bytes are there, pushes SaveImage with the name and a new reference to them.
void image_viewer_controls(bool& close, std::vector<UiAction>& actions, const std::string& name,
                           const SharedBytes& bytes);

}  // namespace tovra::app
