#pragma once
// The scripted audio backend with a desk microphone (a 440 Hz tone) and
// headphones, both the defaults, paced by the backend's own clock.
#include <cmath>
#include <memory>

#include "engine/audio/fake_backend.h"

namespace tovra::enginetest {

inline std::shared_ptr<audio::FakeBackend> desk_devices() {
  auto backend = std::make_shared<audio::FakeBackend>();
  audio::FakeDevice mic;
  mic.id = "mic";
  mic.name = "Desk microphone";
  mic.config = {48'000, 1, audio::SampleFormat::F32};
  mic.capture = [](std::uint64_t frame, std::uint16_t) {
    return 0.3f * std::sin(2.0f * float(M_PI) * 440.0f * float(frame) / 48'000.0f);
  };
  audio::FakeDevice spk;
  spk.id = "spk";
  spk.name = "Headphones";
  spk.config = {48'000, 2, audio::SampleFormat::F32};
  backend->add(mic);
  backend->add(spk);
  backend->set_default(audio::Direction::Input, "mic");
  backend->set_default(audio::Direction::Output, "spk");
  backend->run_clock();
  return backend;
}

}  // namespace tovra::enginetest
