#pragma once
// Capture sources and their lists. Ids: "cam:N" (camera N), "test:camera"
// (the test pattern at the camera's requested size), "x11:root" (the whole X
// screen), "test:pattern" (the test pattern at 1920 × 1080). Every source runs
// on its own thread and puts each picture into a FrameSlot.
//
// | source       | thread              | format | size                       |
// | camera       | "tovra-camera"      | Rgb    | as the camera delivers     |
// | X11 screen   | "tovra-x11capture"  | Bgra   | the screen's               |
// | test pattern | "tovra-testpattern" | Rgba   | requested, or 1920 × 1080  |
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proto/result.h"
#include "engine/video/capture_handle.h"
#include "engine/video/frame_slot.h"

namespace tovra::video::capture {

struct CameraEntry {
  std::string id;
  std::string name;
  bool operator==(const CameraEntry&) const = default;
};

enum class ScreenKind : std::uint8_t { Screen = 0, TestPattern = 2 };

struct ScreenSourceEntry {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ScreenKind kind = ScreenKind::Screen;
  bool operator==(const ScreenSourceEntry&) const = default;
};

// "cam:N" with the driver's name for every camera the kernel lists, then
// always "test:camera" ("Test pattern camera").
std::vector<CameraEntry> list_cameras();
// "x11:root" ("Entire screen", the default screen's size) when the X display
// opens, then always "test:pattern" ("Test pattern", 1920 × 1080).
std::vector<ScreenSourceEntry> list_screen_sources();

// Starts a camera at (about) width × height and fps. Blocks until the camera
// thread reports (at most `answer_limit`). Errors: "unknown camera",
// "couldn't open the camera: {}", "couldn't start the camera: {}", "the
// camera didn't respond" (the thread is told to stop and left to end).
// Thread: never the interface thread.
Result<CaptureHandle> start_camera(const std::string& id, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t fps, std::shared_ptr<FrameSlot> slot,
                                   std::chrono::milliseconds answer_limit = std::chrono::seconds(8));

// Starts a screen source at most fps pictures a second; does not wait for a
// first picture. Errors: "unknown capture source", "can't open the X display: {}".
Result<CaptureHandle> start_screen_source(const std::string& id, std::uint32_t fps, std::shared_ptr<FrameSlot> slot);

// The X11 source over an open display (`display` as XOpenDisplay takes it;
// empty for $DISPLAY). Errors: "can't open the X display: {}".
Result<CaptureHandle> start_x11_capture(const std::string& display, std::uint32_t fps, std::shared_ptr<FrameSlot> slot);

// The default screen's size on `display` (empty for $DISPLAY), or an error
// when it does not open.
struct ScreenSize {
  std::uint32_t width = 0, height = 0;
};
Result<ScreenSize> x11_screen_size(const std::string& display);

}  // namespace tovra::video::capture
