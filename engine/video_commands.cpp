// The video commands: the camera, the screen share and their stop, and the
// share picker's preview. Each runs on the interface's thread, takes short
// locks only and leaves the slow work to a blocking job.
#include "engine/engine.h"
#include "engine/video/capture.h"
#include "engine/video/presets.h"

namespace tovra {
namespace lib {
namespace {

// Counts both starts and stops of one kind: kind 1 has the first counter, any other value the
// second. A number taken by a start no longer equals the counter after a later start or stop.
std::atomic<std::uint64_t>& start_counter(EngineShared& shared, std::uint8_t kind) {
  return shared.video_starts[kind == 1 ? 0 : 1];
}

}  // namespace

void start_camera(const std::shared_ptr<EngineShared>& shared) {
  Settings settings;
  {
    auto st = shared->state.read();
    // Copied so that the state lock is released before cameras are listed.
    settings = st->settings;
  }
  // The list always ends with the test camera, so there is always a first.
  std::string id;
  if (settings.camera_device) {
    id = *settings.camera_device;
  } else {
    auto cameras = video::capture::list_cameras();
    id = cameras.empty() ? std::string("test:camera") : cameras.front().id;
  }
  start_video_source(shared, 1, id, video::camera_params(settings.camera_quality));
}

void start_screen_share(const std::shared_ptr<EngineShared>& shared, std::string_view source_id) {
  {
    std::lock_guard lock(shared->screen_source_mu);
    // The two locks in this function are taken one after the other, never nested.
    shared->screen_source = std::string(source_id);
  }
  ScreenPreset preset;
  {
    auto st = shared->state.read();
    preset = st->settings.screen_preset;
  }
  start_video_source(shared, 2, source_id, video::screen_params(preset));
}

void start_video_source(const std::shared_ptr<EngineShared>& shared, std::uint8_t kind, std::string_view source_id,
                        const video::VideoParams& params) {
  const std::uint64_t number = ++start_counter(*shared, kind);
  // The job may run after the caller's string is gone, so the id is copied; the captured `shared`
  // keeps the engine state alive until then.
  shared->jobs.run("tovra-blocking", [shared, kind, id = std::string(source_id), number, params] {
    start_video_task(shared, kind, id, number, params);
  });
}

void stop_video(EngineShared& shared, std::uint8_t kind) {
  // Comes before the track is taken and happens even when there is none, so a start still waiting
  // in the job queue is outdated too.
  ++start_counter(shared, kind);
  std::pair<std::unique_ptr<call::LocalTrack>, std::unique_ptr<call::ScreenSound>> taken;
  {
    std::lock_guard lock(shared.call_mu);
    // Only the ownership moves under `call_mu`; the release happens in the job, without that lock.
    if (shared.call) taken = call::take_local_track(*shared.call, shared, kind);
  }
  if (taken.first || taken.second) {
    // The pair is move-only; holding it through a shared pointer makes the closure copyable.
    auto held = std::make_shared<decltype(taken)>(std::move(taken));
    shared.jobs.run("tovra-teardown", [held] {
      // The explicit resets release both in this job, sound first, whoever still holds a copy of
      // the closure.
      held->second.reset();
      held->first.reset();
    });
  }
  shared.refresh_call_status();
}

void preview_task(const EngineShared& shared, const std::function<void()>& start) {
  start();
  shared.repaint();
}

}  // namespace lib

void Engine::start_camera() { lib::start_camera(shared_); }

void Engine::start_screen_share(std::string_view source_id) { lib::start_screen_share(shared_, source_id); }

void Engine::start_video_source(TrackKind kind, std::string_view source_id, const video::VideoParams& params) {
  lib::start_video_source(shared_, static_cast<std::uint8_t>(kind), source_id, params);
}

// A plain reference is enough here, since the teardown job captures only the taken pair; a start
// passes the shared pointer for its job to keep.
void Engine::stop_video(TrackKind kind) { lib::stop_video(*shared_, static_cast<std::uint8_t>(kind)); }

void Engine::preview_source(const std::optional<std::string>& source_id) {
  shared_->preview->preview_source(source_id);
}

std::optional<video::RgbaPicture> Engine::source_preview_frame(std::uint32_t max_width) {
  return shared_->preview->source_preview_frame(max_width);
}

}  // namespace tovra
