// The device scan: microphones, speakers and cameras into the shared state,
// then a repaint, on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/audio/fake_backend.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

using namespace std::chrono_literals;

TEST(DeviceScan, ListsInputsOutputsAndCamerasThenRepaints) {
  TempDir tmp;
  auto backend = std::make_shared<audio::FakeBackend>();
  audio::FakeDevice mic;
  mic.id = "mic";
  mic.name = "Desk microphone";
  mic.output = false;
  audio::FakeDevice spk;
  spk.id = "spk";
  spk.name = "Headphones";
  spk.input = false;
  audio::FakeDevice headset;  // both ways, and nameless
  headset.id = "hs";
  backend->add(mic);
  backend->add(spk);
  backend->add(headset);

  std::atomic<int> repaints{0};
  auto options = test_options(tmp.path());
  options.audio_backend = backend;
  options.repaint = [&] { ++repaints; };
  Engine e = start_engine(std::move(options));
  {
    auto st = e.record()->state.read();
    EXPECT_TRUE(st->input_devices.empty());
    EXPECT_TRUE(st->cameras.empty());
  }
  const int before = repaints.load();
  e.spawn_device_scan();

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The repaint comes after the lists are written.
  while (repaints.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GT(repaints.load(), before);
  auto st = e.record()->state.read();
  using D = state::DeviceName;
  EXPECT_EQ(st->input_devices, (std::vector<D>{{"mic", "Desk microphone"}, {"hs", "Unknown device"}}));
  EXPECT_EQ(st->output_devices, (std::vector<D>{{"spk", "Headphones"}, {"hs", "Unknown device"}}));
  // No camera on this machine: the test pattern camera is always listed, last.
  ASSERT_FALSE(st->cameras.empty());
  EXPECT_EQ(st->cameras.back(), (D{"test:camera", "Test pattern camera"}));
}

}  // namespace
}  // namespace tovra::enginetest
