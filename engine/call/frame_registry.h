#pragma once
// The hand-over point between video decoders (and the own preview) and
// whoever shows video: the newest picture per track, each with a serial
// number so a reader can tell whether it changed since it last looked.
//
// Thread: any. The lock is held for one map operation only; pictures are
// never copied under it, and the repaint callback runs after it is released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovra::call {

// One decoded picture; immutable once stored, shared with every reader that
// took it.
struct RemoteFrame {
  std::vector<std::uint8_t> pixels;  // RGBA, 4 bytes per pixel
  std::uint64_t serial = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class FrameRegistry {
 public:
  // `repaint` asks the interface for a new frame soon; any thread, may be
  // empty.
  explicit FrameRegistry(std::function<void()> repaint = {}) : repaint_(std::move(repaint)) {}

 private:
  using Key = std::pair<std::uint32_t, std::uint8_t>;  // session, track kind
  friend void store_remote_frame(FrameRegistry&, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t,
                                 std::vector<std::uint8_t>);
  friend std::shared_ptr<const RemoteFrame> remote_video_frame(FrameRegistry&, std::uint32_t, std::uint8_t);
  friend void remove_remote_frame(FrameRegistry&, std::uint32_t, std::uint8_t);
  friend void remove_peer_frames(FrameRegistry&, std::uint32_t);
  friend void clear_remote_frames(FrameRegistry&);
  void repaint() const {
    if (repaint_) repaint_();
  }

  const std::function<void()> repaint_;
  std::atomic<std::uint64_t> serial_{0};
  std::mutex mutex_;  // guards frames_; taken alone
  std::map<Key, std::shared_ptr<const RemoteFrame>> frames_;
};

// Stores the newest picture of a track (the publisher's session, or the own
// session for the preview; kind 1 camera, 2 screen) and wakes the interface.
// Its serial is unique and rises with every store.
void store_remote_frame(FrameRegistry& registry, std::uint32_t session, std::uint8_t kind, std::uint32_t width,
                        std::uint32_t height, std::vector<std::uint8_t> pixels);
// The newest picture of a track, or null.
std::shared_ptr<const RemoteFrame> remote_video_frame(FrameRegistry& registry, std::uint32_t session,
                                                      std::uint8_t kind);
// Forgets one track's picture and wakes the interface (also when none was
// there). Readers holding it keep it intact.
void remove_remote_frame(FrameRegistry& registry, std::uint32_t session, std::uint8_t kind);
// Forgets every picture of one session (a peer left); no repaint.
void remove_peer_frames(FrameRegistry& registry, std::uint32_t session);
// Forgets all pictures (the call ended); no repaint.
void clear_remote_frames(FrameRegistry& registry);

// A decoder's output sink for one track: called with (width, height, RGBA
// pixels) on the decoder's thread.
using FrameSink = std::function<void(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>)>;
FrameSink frame_sink(std::shared_ptr<FrameRegistry> registry, std::uint32_t session, std::uint8_t kind);

}  // namespace tovra::call
