/*
 * Lists the audio devices, cameras and screen sources and puts them into the shared state for the
 * interface to offer. Engine::spawn_device_scan runs device_scan as a blocking job. The listing is
 * finished before the state's write lock is taken, so readers wait only while the results are
 * stored.
 */
#include <utility>

#include "engine/audio/device.h"
#include "engine/engine.h"
#include "engine/video/capture.h"

namespace tovra {
namespace lib {

void device_scan(EngineShared& shared) {
  auto [inputs, outputs] = audio::device::list_devices(*shared.audio_backend);
  const auto cameras = video::capture::list_cameras();
  std::vector<state::ScreenSource> screens;
  for (const auto& e : video::capture::list_screen_sources())
    screens.push_back({e.id, e.name, e.width, e.height,
                       e.kind == video::capture::ScreenKind::Screen ? state::SourceKind::Screen
                                                                    : state::SourceKind::Other});
  // Generic because audio devices and cameras have different entry types; it needs only an id and
  // a name.
  auto names = [](const auto& entries) {
    std::vector<state::DeviceName> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back({e.id, e.name});
    return out;
  };
  {
    // All four lists change under one lock, so a reader never sees new inputs beside old outputs.
    auto st = shared.state.write();
    st->input_devices = names(inputs);
    st->output_devices = names(outputs);
    st->cameras = names(cameras);
    st->screens = std::move(screens);
  }
  shared.repaint();
}

}  // namespace lib

void Engine::spawn_device_scan() {
  // The job holds the engine's state weakly: a scan still running when the
  // engine goes away finds nothing to fill.
  shared_->jobs.run("tovra-blocking", [weak = std::weak_ptr<EngineShared>(shared_)] {
    // The locked pointer keeps the shared state alive until the scan has stored its results.
    if (auto shared = weak.lock()) lib::device_scan(*shared);
  });
}

}  // namespace tovra
