// The settings page's microphone test outside a call: its own audio thread,
// the processed microphone played back, the level copied into the shared
// state. Inside a call it only switches the call audio's monitor.
#include "engine/mic_test.h"

#include <atomic>

#include "engine/engine.h"

namespace tovra {
namespace {

std::atomic<int> level_tasks{0};

}  // namespace

namespace audio {

AudioDevices device_choice(EngineShared& shared) {
  Settings copy = shared.state.read()->settings;
  if (shared.mic_source) return (*shared.mic_source)(copy);
  return AudioDevices{DeviceChoice{copy.input_device}, DeviceChoice{copy.output_device}};
}

}  // namespace audio

namespace lib {

asio::awaitable<void> mic_level_task(std::weak_ptr<EngineShared> engine, std::shared_ptr<audio::AudioShared> test) {
  ++level_tasks;
  struct Done {
    ~Done() { --level_tasks; }
  } done;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    auto shared = engine.lock();
    if (!shared) co_return;
    {
      auto running = shared->mic_test.lock();
      if (!*running || (*running)->shared != test) co_return;
    }
    shared->state.write()->mic_level_db = test->level_db.load();
    shared->repaint();
  }
}

int mic_level_tasks() { return level_tasks.load(); }

}  // namespace lib

void Engine::start_mic_test() {
  shared_->state.write()->mic_test_on = true;
  // With a call running, its audio plays the microphone back instead.
  {
    auto media = shared_->call.lock();
    if (*media) {
      if ((*media)->audio) (*media)->audio->shared->monitor = true;
      return;
    }
  }
  Settings settings = shared_->state.read()->settings;
  auto devices = audio::device_choice(*shared_);
  // The key watcher's flag lives in EngineShared, which outlives the slot.
  audio::PttKeyState ptt(std::shared_ptr<void>(), &shared_->ptt_pressed);
  auto handle = audio::spawn_audio_thread(settings, std::move(devices.mic), std::move(devices.speakers),
                                          [](std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) {}, ptt,
                                          audio::default_env(shared_->audio_backend));
  handle.shared->monitor = true;
  auto test = handle.shared;
  std::optional<audio::AudioHandle> older;
  {
    auto test = shared_->mic_test.lock();
    older = std::exchange(*test, std::move(handle));
  }
  older.reset();  // stopped and joined outside the slot's lock
  asio::co_spawn(shared_->executor, lib::mic_level_task(shared_, std::move(test)), asio::detached);
}

void Engine::stop_mic_test() {
  shared_->state.write()->mic_test_on = false;
  {
    auto media = shared_->call.lock();
    if (*media && (*media)->audio) (*media)->audio->shared->monitor = false;
  }
  auto test = shared_->mic_test.lock();
  if (!*test) return;
  (*test)->stop();
  test->reset();
}

}  // namespace tovra
