// The microphone test outside a call and the event sounds, on the scripted
// audio backend paced by its own clock.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "desk_devices.h"
#include "engine/mic_test.h"
#include "engine_fixture.h"

namespace tovra::enginetest {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms. The condition is tried before the deadline is looked at, so it is checked at
// least once.
template <class F>
bool eventually(F f, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::shared_ptr<audio::FakeBackend> devices() { return desk_devices(); }

// Starts an engine on a given fake backend. The tests keep their own pointer to the same backend,
// to ask what was opened and played.
Engine start_on(const TempDir& tmp, std::shared_ptr<audio::FakeBackend> backend) {
  auto options = test_options(tmp.path());
  options.audio_backend = std::move(backend);
  return start_engine(std::move(options));
}

TEST(MicTest, OwnsOneAudioThreadShowsTheLevelAndStopJoins) {
  TempDir tmp;
  auto backend = devices();
  Engine e = start_on(tmp, backend);
  // Threads are counted by name, so the checks compare with the count before the test began and
  // not with zero.
  const int before = threads_named("tovra-audio");

  e.start_mic_test();
  EXPECT_TRUE(e.record()->state.read()->mic_test_on);
  ASSERT_TRUE(eventually([&] { return threads_named("tovra-audio") == before + 1; }));
  ASSERT_TRUE(eventually([&] { return e.record()->state.read()->mic_level_db > -40.0f; }));
  // live() tells how many streams are open on a device now, whereas builds(), used further down,
  // counts those opened so far.
  EXPECT_EQ(backend->live("mic"), 1);

  e.stop_mic_test();
  // Joined by stop; the kernel may list a joined thread for a moment more.
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-audio") == before; }));
  EXPECT_FALSE(e.record()->state.read()->mic_test_on);
  EXPECT_EQ(backend->live("mic"), 0);
  EXPECT_TRUE(eventually([] { return lib::mic_level_tasks() == 0; }));

  // Start, stop, start: one thread, one level task.
  e.start_mic_test();
  e.stop_mic_test();
  e.start_mic_test();
  EXPECT_TRUE(eventually([] { return lib::mic_level_tasks() == 1; }));
  std::this_thread::sleep_for(120ms);  // a tick or two of any leftover task
  // A second task here would mean that stopping and starting quickly had left the first one
  // running beside the new one.
  EXPECT_EQ(lib::mic_level_tasks(), 1);
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-audio") == before + 1; }));
  // Starting again replaces the running test.
  e.start_mic_test();
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-audio") == before + 1; }));
  EXPECT_TRUE(eventually([] { return lib::mic_level_tasks() == 1; }));
  e.shutdown();  // stops the test too
  EXPECT_TRUE(eventually([&] { return threads_named("tovra-audio") == before; }));
  EXPECT_TRUE(eventually([] { return lib::mic_level_tasks() == 0; }));
  // Stopping with no test running only clears the flag.
  e.stop_mic_test();
  EXPECT_FALSE(e.record()->state.read()->mic_test_on);
}

TEST(MicTest, ANewInputDeviceRestartsARunningTest) {
  TempDir tmp;
  auto backend = devices();
  audio::FakeDevice usb;
  usb.id = "usb";
  // The format is spelled out for this device: 44.1 kHz, two channels, 16-bit samples.
  usb.config = {44'100, 2, audio::SampleFormat::S16};
  backend->add(usb);
  auto options = test_options(tmp.path());
  options.audio_backend = backend;
  Engine e = start_engine(std::move(options));
  e.start_mic_test();
  ASSERT_TRUE(eventually([&] { return backend->live("mic") == 1; }));
  // Takes a copy, so the changes below reach the engine only through apply_settings, which can
  // then compare old and new.
  Settings changed = e.record()->state.read()->settings;
  changed.vad_threshold_db += 0.005f;  // too small a move: nothing restarts
  e.apply_settings(changed);
  // Still one build: the change of 0.005 did not reopen the microphone.
  EXPECT_EQ(backend->builds("mic"), 1);
  changed.input_device = "usb";
  e.apply_settings(changed);
  EXPECT_TRUE(eventually([&] { return backend->live("usb") == 1; }));
  // The old device has to be closed, not just left unused, while the flag shows that the test
  // itself went on.
  EXPECT_EQ(backend->live("mic"), 0);
  EXPECT_TRUE(e.record()->state.read()->mic_test_on);
  e.stop_mic_test();
}

TEST(MicTest, AHostMicrophoneReplacesTheDevicesAndSilencesEffects) {
  // A sine with a peak of 0.2, about -14 dB against full scale and about -17 dB as an RMS value.
  // That leaves a clear margin above the -30 dB the test waits for.
  struct Tone final : audio::MicSource {
    std::uint64_t n = 0;
    // Fills the buffer from the current position without moving it, so a peek and the read after
    // it give the same samples. Only read advances n.
    void peek(std::span<float> b) override {
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0.2f * std::sin(float(n + i) * 0.05f);
    }
    void read(std::span<float> b) override {
      peek(b);
      n += b.size();
    }
  };
  TempDir tmp;
  auto backend = devices();
  auto options = test_options(tmp.path());
  options.audio_backend = backend;
  int made = 0;
  options.mic_source = [&made](const Settings&) {
    ++made;
    return audio::AudioDevices{std::make_unique<Tone>(), audio::OffChoice{}};
  };
  Engine e = start_engine(std::move(options));
  // With a host microphone the engine sets up no sound effects at all, so playing a cue later
  // finds nothing to play on.
  EXPECT_FALSE(e.record()->sfx.has_value());
  auto choice = audio::device_choice(*e.record());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<audio::MicSource>>(choice.mic));
  e.start_mic_test();
  EXPECT_TRUE(eventually([&] { return e.record()->state.read()->mic_level_db > -30.0f; }));
  e.stop_mic_test();
  // One source was made by the direct device_choice call above and one by the mic test.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(backend->builds("mic"), 0);
  EXPECT_EQ(backend->builds("spk"), 0);
  e.record()->play_sound(sfx::SoundCue::NewMessage);  // nowhere to go: ignored
}

TEST(MicTest, DeviceChoiceFollowsTheSettings) {
  TempDir tmp;
  auto options = test_options(tmp.path());
  options.audio_backend = std::make_shared<audio::FakeBackend>();
  Engine e = start_engine(std::move(options));
  // The write lock lasts until the end of this statement, so it is released again before
  // device_choice is called.
  e.record()->state.write()->settings.input_device = "alsa:usb";
  auto choice = audio::device_choice(*e.record());
  ASSERT_TRUE(std::holds_alternative<audio::DeviceChoice>(choice.mic));
  EXPECT_EQ(std::get<audio::DeviceChoice>(choice.mic).id, "alsa:usb");
  ASSERT_TRUE(std::holds_alternative<audio::DeviceChoice>(choice.speakers));
  // No output device was set, and that is passed on as an empty id and not as a made-up name.
  EXPECT_EQ(std::get<audio::DeviceChoice>(choice.speakers).id, std::nullopt);
}

TEST(SoundEffects, PlayOnTheSpeakersUnlessSoundsAreOff) {
  TempDir tmp;
  auto backend = devices();
  Engine e = start_on(tmp, backend);
  e.record()->state.write()->settings.sounds = false;
  e.record()->play_sound(sfx::SoundCue::Join);
  // A sound played by mistake would open the speakers a moment later, so the test waits before it
  // checks that nothing was built.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(backend->builds("spk"), 0);

  e.record()->state.write()->settings.sounds = true;
  e.record()->play_sound(sfx::SoundCue::Join);
  EXPECT_TRUE(eventually([&] {
    // The samples are polled because the cue is played in the background. Any value above 0.01
    // shows real sound, as silence would stay at zero.
    auto played = backend->played("spk");
    return std::any_of(played.begin(), played.end(), [](float x) { return std::fabs(x) > 0.01f; });
  }));
  // A single build covers both calls: the first one, with sounds off, must not have opened the
  // speakers even late.
  EXPECT_EQ(backend->builds("spk"), 1);
}

}  // namespace
}  // namespace tovra::enginetest
