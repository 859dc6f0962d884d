/*
 * Runs the share picker's preview. A request replaces the shared state under the mutex, then a
 * blocking job starts the capture and stores its handle only if that request still stands. Reading
 * takes the slot pointer under the lock and the picture outside it.
 */
#include "engine/video/share_preview.h"

#include <thread>

#include "engine/audio/audio_log.h"
#include "engine/video/capture.h"
#include "engine/video/thread_name.h"

namespace tovra::video {

void SharePreview::release_detached(std::function<void()> release) {
  try {
    std::thread([release] {
      name_this_thread("tovra-teardown");
      release();
    }).detach();
  } catch (const std::system_error&) {
    release();
  }
}

SharePreview::SharePreview(RunBlocking run_blocking) : run_blocking_(std::move(run_blocking)) {}

// Emptying the state also makes a start job still running find no preview and drop its capture.
SharePreview::~SharePreview() { preview_source(std::nullopt); }

void SharePreview::preview_source(const std::optional<std::string>& id) {
  std::optional<Preview> old;
  std::shared_ptr<FrameSlot> slot;
  {
    std::lock_guard lock(state_->mutex);
    auto& current = state_->preview;
    if (current && id && current->id == *id) return;
    if (current) {
      old = std::move(current);
      // A moved-from optional still counts as holding a value, so without the reset a stopped
      // preview would look active.
      current.reset();
    }
    if (id) {
      slot = std::make_shared<FrameSlot>();
      current = Preview{*id, std::nullopt, slot};
    }
  }
  if (slot) {
    run_blocking_([state = state_, id = *id, slot] {
      auto started = capture::start_screen_source(id, 4, slot);
      if (!started) {
        audio::log_target("tovra_engine")->info("no preview of {}: {}", id, started.message());
        return;
      }
      std::optional<CaptureHandle> unused;
      {
        std::lock_guard lock(state->mutex);
        auto& p = state->preview;
        // The slot pointer identifies the request. Choosing A, B, then A again repeats the id but
        // makes a new slot, so the first job's capture is not mistaken for the third's.
        if (p && p->slot == slot && !p->capture) {
          p->capture = std::move(*started);
        } else {
          unused = std::move(*started);  // the picker moved on meanwhile
        }
      }
    });
  }
  if (old && old->capture) {
    // std::function needs a copyable callable, which a shared pointer provides. The explicit reset
    // releases the capture inside the job, whichever copy of the pointer goes last.
    auto held = std::make_shared<std::optional<Preview>>(std::move(old));
    release_detached([held] { held->reset(); });
  }
}

std::optional<RgbaPicture> SharePreview::source_preview_frame(std::uint32_t max_width) {
  std::shared_ptr<FrameSlot> slot;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->preview) slot = state_->preview->slot;
  }
  if (!slot) return std::nullopt;
  auto frame = slot->take_timeout(std::chrono::nanoseconds::zero());
  if (!frame) return std::nullopt;
  return subsample_preview(*frame, max_width);
}

std::optional<std::string> SharePreview::source() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->preview) return std::nullopt;
  return state_->preview->id;
}

}  // namespace tovra::video
