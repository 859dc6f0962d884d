/*
 * Keeps the latest picture of each track in a map that writers and readers reach under one mutex.
 * A store swaps in a new shared picture, and a reader leaves with its own reference, so later
 * stores or removals cannot change what it holds. Replaced pictures are released outside the lock,
 * since freeing large pixel buffers would hold up other threads.
 */
#include "engine/call/frame_registry.h"

namespace tovra::call {

void store_remote_frame(FrameRegistry& r, std::uint32_t session, std::uint8_t kind, std::uint32_t width,
                        std::uint32_t height, std::vector<std::uint8_t> pixels) {
  const std::uint64_t serial = r.serial_.fetch_add(1);
  auto frame = std::make_shared<const RemoteFrame>(RemoteFrame{std::move(pixels), serial, width, height});
  std::shared_ptr<const RemoteFrame> previous;  // released after the lock
  {
    std::lock_guard l(r.mutex_);
    // A missing track gets a null slot here, but it is filled before the lock is released, so
    // readers never meet it.
    auto& slot = r.frames_[{session, kind}];
    previous = std::move(slot);
    slot = std::move(frame);
  }
  r.repaint();
}

std::shared_ptr<const RemoteFrame> remote_video_frame(FrameRegistry& r, std::uint32_t session, std::uint8_t kind) {
  std::lock_guard l(r.mutex_);
  auto it = r.frames_.find({session, kind});
  return it == r.frames_.end() ? nullptr : it->second;
}

void remove_remote_frame(FrameRegistry& r, std::uint32_t session, std::uint8_t kind) {
  std::shared_ptr<const RemoteFrame> gone;
  {
    std::lock_guard l(r.mutex_);
    if (auto it = r.frames_.find({session, kind}); it != r.frames_.end()) {
      gone = std::move(it->second);
      r.frames_.erase(it);
    }
  }
  r.repaint();
}

void remove_peer_frames(FrameRegistry& r, std::uint32_t session) {
  // Declared before the lock, so it is destroyed after the unlock.
  std::vector<std::shared_ptr<const RemoteFrame>> gone;
  std::lock_guard l(r.mutex_);
  // Keys sort by session, then kind, so one session's tracks lie side by side starting at kind 0.
  for (auto it = r.frames_.lower_bound({session, 0}); it != r.frames_.end() && it->first.first == session;) {
    gone.push_back(std::move(it->second));
    it = r.frames_.erase(it);
  }
}

void clear_remote_frames(FrameRegistry& r) {
  std::map<FrameRegistry::Key, std::shared_ptr<const RemoteFrame>> gone;
  std::lock_guard l(r.mutex_);
  gone.swap(r.frames_);
}

FrameSink frame_sink(std::shared_ptr<FrameRegistry> registry, std::uint32_t session, std::uint8_t kind) {
  // The sink shares ownership, keeping the registry alive while a decoder can still call it.
  return [registry = std::move(registry), session, kind](std::uint32_t w, std::uint32_t h,
                                                          std::vector<std::uint8_t> pixels) {
    store_remote_frame(*registry, session, kind, w, h, std::move(pixels));
  };
}

}  // namespace tovra::call
