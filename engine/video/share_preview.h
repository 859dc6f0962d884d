#pragma once
// The share picker's preview: at most one screen source captured at 4
// pictures a second into a slot of its own, read by the picker each frame as
// a cheap subsampled RGBA picture. Choosing the source shown already changes
// nothing; another source, or none, releases the old capture off the calling
// thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/video/capture_handle.h"
#include "engine/video/frame_convert.h"
#include "engine/video/frame_slot.h"

namespace tovra::video {

class SharePreview {
 public:
  // Runs a blocking job away from the caller (the engine's blocking pool).
  using RunBlocking = std::function<void(std::function<void()>)>;
  // Releases what it is given on a detached "tovra-teardown" thread (on the
  // caller's thread when none can be started).
  static void release_detached(std::function<void()> release);

  explicit SharePreview(RunBlocking run_blocking);
  ~SharePreview();

  // Starts, switches or (with none) stops the preview. Returns at once; the
  // source starts on the blocking runner ("no preview of {id}: {error}" is
  // logged when it cannot). Thread: any (the interface's).
  void preview_source(const std::optional<std::string>& id);
  // The newest picture captured since the last call, every s-th pixel with
  // s = ⌈width / max(max_width, 1)⌉; nothing when there is none.
  std::optional<RgbaPicture> source_preview_frame(std::uint32_t max_width);
  // The source previewed now, if any.
  std::optional<std::string> source() const;

 private:
  struct Preview {
    std::string id;
    std::optional<CaptureHandle> capture;  // none until the start job stored it
    std::shared_ptr<FrameSlot> slot;
  };
  // Shared with the start jobs, which may finish after this object is gone.
  struct State {
    std::mutex mutex;  // guards preview; taken alone, never while a capture stops
    std::optional<Preview> preview;
  };
  RunBlocking run_blocking_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovra::video
