/*
 * Decides whether an opened packet is new. The table finds or creates the track's window,
 * replacing it when the sender's announced key has changed, and the window then judges the number.
 */
#include "engine/call/replay_window.h"

namespace tovra::call {

bool ReplayWindow::accept(std::uint32_t sequence) {
  if (!started_) {
    started_ = true;
    highest_ = sequence;
    seen_ = 1;
    return true;
  }
  // Unsigned subtraction handles the wrap. With highest 100, number 103 is 3 ahead and shifts the
  // marks by 3; 101 is then 2 behind and tests bit 2, while 39 is 64 behind and refused.
  const std::uint32_t ahead = sequence - highest_;
  if (ahead != 0 && ahead < 0x8000'0000u) {
    // Shifting a 64-bit value by 64 or more is undefined, so a long jump clears the marks instead.
    seen_ = ahead >= kWidth ? 0 : seen_ << ahead;
    seen_ |= 1;
    highest_ = sequence;
    return true;
  }
  const std::uint32_t behind = highest_ - sequence;
  if (behind >= kWidth) return false;
  const std::uint64_t bit = std::uint64_t{1} << behind;
  if (seen_ & bit) return false;
  seen_ |= bit;
  return true;
}

bool ReplayTable::accept(const crypto::CallKeys& keys, std::uint32_t session, std::uint8_t kind,
                         std::uint32_t sequence) {
  auto peer = keys.peers.find(session);
  if (peer == keys.peers.end()) return false;  // it opened, so the peer is known; defensive
  std::lock_guard lock(mu_);
  auto it = tracks_.find({session, kind});
  if (it == tracks_.end()) {
    if (tracks_.size() >= kMaxTracks)
      std::erase_if(tracks_, [&](const auto& t) { return !keys.peers.contains(t.first.first); });
    if (tracks_.size() >= kMaxTracks) return false;
    it = tracks_.emplace(std::pair{session, kind}, Track{peer->second.announced_key, {}}).first;
  } else if (it->second.announced != peer->second.announced_key) {
    it->second = Track{peer->second.announced_key, {}};
  }
  return it->second.window.accept(sequence);
}

std::size_t ReplayTable::size() const {
  std::lock_guard lock(mu_);
  return tracks_.size();
}

}  // namespace tovra::call
