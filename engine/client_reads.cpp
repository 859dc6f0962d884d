// The EngineApi methods that read or change the shared record directly, so
// that the client and the bot never touch its locks themselves.
#include <mutex>
#include <utility>

#include "engine/call/frame_registry.h"
#include "engine/engine.h"
#include "engine/state/notices.h"

namespace tovra {

// Moves the started engine into shared ownership; a failed start passes its error on and allocates
// nothing.
Result<std::shared_ptr<Engine>> Engine::start_shared(EngineOptions options) {
  auto engine = start(std::move(options));
  if (!engine) return engine.error();
  return std::make_shared<Engine>(std::move(engine).value());
}

// `edit` runs with the self-voice lock held, so it should be short and not call back into the
// methods that take this lock. The inner scope releases the lock before the change is applied.
void Engine::edit_self_voice(const std::function<void(SelfVoice&)>& edit) {
  {
    auto voice = shared_->self_voice.lock();
    edit(*voice);
  }
  shared_->apply_self_voice();
}

SelfVoice Engine::self_voice() {
  auto voice = shared_->self_voice.lock();
  return *voice;
}

void Engine::play_test_sound(float volume) {
  if (!shared_->sfx) return;
  // The device is copied out in this one statement, so the state's read lock is gone before the
  // request is sent.
  std::optional<std::string> device = shared_->state.read()->settings.output_device;
  shared_->sfx->send(sfx::SfxRequest{sfx::SoundCue::NewMessage, std::move(device), volume});
}

// True once a frame is there to be drawn; a mere subscription is not enough.
bool Engine::video_track_received(std::uint32_t session, TrackKind kind) {
  return remote_video_frame(session, kind) != nullptr;
}

std::shared_ptr<const call::RemoteFrame> Engine::remote_video_frame(std::uint32_t session, TrackKind kind) {
  return call::remote_video_frame(*shared_->frames, session, static_cast<std::uint8_t>(kind));
}

// Takes the state's write lock itself, so the caller must not hold it.
void Engine::push_notice_locked(std::string text, bool error) {
  shared_->state.write()->push_notice(std::move(text), error);
}

// Reads and clears under one lock, so each request is handed out once; further calls get nothing
// until another is stored.
std::optional<std::pair<std::string, std::int64_t>> Engine::take_dm_to_open() {
  auto dm = shared_->dm_to_open.lock();
  return std::exchange(*dm, std::nullopt);
}

// Relaxed is enough for a lone flag: no other data is published through it.
void Engine::set_window_focused(bool focused) { shared_->active.store(focused, std::memory_order_relaxed); }

std::vector<std::string> Engine::take_pending_notices() { return lib::take_queued_notices(); }

}  // namespace tovra
