/*
 * Turns source ids into running capture threads, and lists the ids that can be started. For a
 * camera, start_camera launches a thread that owns the device from opening to closing, then waits
 * on a promise for the result of opening and starting it. From then on the two sides share only
 * the stop flag, which the returned CaptureHandle sets, and the slot that receives the pictures.
 */
#include "engine/video/capture.h"

#include <fmt/format.h>

#include <future>
#include <thread>

#include "engine/video/camera_device.h"
#include "engine/video/test_pattern.h"
#include "engine/video/thread_name.h"

namespace tovra::video::capture {
namespace {

constexpr std::uint32_t kPatternWidth = 1920, kPatternHeight = 1080;

// The camera thread: opens (closest mode, then the fastest), reports once,
// then turns buffers into Rgb pictures until told to stop.
void camera_thread(std::string index, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                   std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<FrameSlot> slot,
                   std::promise<Status> report) {
  name_this_thread("tovra-camera");
  auto cam = [&]() -> Result<camera::Camera> {
    auto closest = camera::Camera::open(index, width, height, fps, false);
    // A failure here is dropped without a message; if the second attempt fails too, its error is
    // the one reported.
    if (closest) return closest;
    return camera::Camera::open(index, width, height, fps, true);
  }();
  if (!cam) {
    report.set_value(make_error(fmt::format("couldn't open the camera: {}", cam.message())));
    return;
  }
  if (auto started = cam->start(); !started) {
    report.set_value(make_error(fmt::format("couldn't start the camera: {}", started.message())));
    return;
  }
  // Releases start_camera. Each path sets the promise exactly once, since the failure branches
  // above return straight after reporting.
  report.set_value({});
  const auto mode = cam->mode();
  while (!stop->load()) {
    // The wait is short so that the stop flag is checked about ten times a second even when no
    // pictures arrive, which limits how long joining the thread takes.
    auto buffer = cam->next_buffer(100);
    if (!buffer) {
      // A failing read can return immediately, so the pause keeps the loop from spinning until it
      // is told to stop.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!buffer->has_value()) continue;
    auto picture = camera::decode_to_rgb(mode.format, **buffer, mode.width, mode.height);
    // A damaged picture is skipped and the stream goes on. The picture's own size is used because
    // a JPEG may differ from the mode.
    if (!picture || picture->rgb.size() < std::size_t{picture->width} * picture->height * 3) continue;
    slot->put(VideoFrame{std::move(picture->rgb), picture->width, picture->height, PixelFormat::Rgb});
  }
}

}  // namespace

std::vector<CameraEntry> list_cameras() {
  std::vector<CameraEntry> out;
  for (const auto& cam : camera::list_devices()) out.push_back({fmt::format("cam:{}", cam.index), cam.name});
  out.push_back({"test:camera", "Test pattern camera"});
  return out;
}

std::vector<ScreenSourceEntry> list_screen_sources() {
  std::vector<ScreenSourceEntry> out;
  if (auto size = x11_screen_size("")) {
    out.push_back({"x11:root", "Entire screen", size->width, size->height, ScreenKind::Screen});
  }
  out.push_back({"test:pattern", "Test pattern", kPatternWidth, kPatternHeight, ScreenKind::TestPattern});
  return out;
}

Result<CaptureHandle> start_camera(const std::string& id, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t fps, std::shared_ptr<FrameSlot> slot,
                                   std::chrono::milliseconds answer_limit) {
  if (id == "test:camera") return start_test_pattern(std::move(slot), width, height, fps);
  if (!id.starts_with("cam:")) return make_error("unknown camera");
  // Shared ownership keeps the flag alive for the thread even when this function gives up and
  // returns first.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::promise<Status> report;
  auto answer = report.get_future();
  std::thread thread;
  try {
    // Drops the "cam:" prefix, so "cam:0" passes "0". A bare "cam:" passes empty text, which
    // Camera::open rejects.
    thread = std::thread(camera_thread, id.substr(4), width, height, fps, stop, std::move(slot), std::move(report));
  } catch (const std::system_error& e) {
    return make_error(fmt::format("couldn't start the camera: {}", e.what()));
  }
  if (answer.wait_for(answer_limit) != std::future_status::ready) {
    // The thread sees the flag once the camera answers, and closes it.
    stop->store(true);
    // Destroying a joinable std::thread ends the program, and joining could block for as long as
    // the camera does.
    thread.detach();
    return make_error("the camera didn't respond");
  }
  if (auto status = answer.get(); !status) {
    // After reporting a failure the thread only has to clean up and return, so this wait should be
    // brief.
    thread.join();
    return status.error();
  }
  return CaptureHandle(std::move(stop), std::move(thread));
}

Result<CaptureHandle> start_screen_source(const std::string& id, std::uint32_t fps, std::shared_ptr<FrameSlot> slot) {
  if (id == "test:pattern") return start_test_pattern(std::move(slot), kPatternWidth, kPatternHeight, fps);
  if (id == "x11:root") return start_x11_capture("", fps, std::move(slot));
  return make_error("unknown capture source");
}

}  // namespace tovra::video::capture
