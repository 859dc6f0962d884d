#pragma once
// Refusal of replayed call media. The relaying server sees every sealed
// packet and could send one again later; its seal still holds, so the
// receiver itself must remember which sequence numbers of a sender's track
// it has already taken. Each (sender session, track kind) keeps the highest
// sequence seen and a 64-packet window below it: a packet at or below the
// window's floor, or one already marked, is refused. Checked only after a
// packet opened, so a forged header can't move a window.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "proto/crypto/call_keys.h"

namespace tovra::call {

// One track's window. Sequence numbers compare in serial order (a
// difference below 2^31 is ahead), so the 32-bit counter may wrap.
class ReplayWindow {
 public:
  static constexpr std::uint32_t kWidth = 64;
  // Marks `sequence` as taken; false (nothing changes) when it lies at or
  // below the floor (kWidth or more behind the highest) or was taken before.
  bool accept(std::uint32_t sequence);

 private:
  bool started_ = false;
  std::uint32_t highest_ = 0;
  std::uint64_t seen_ = 0;  // bit i: highest_ - i taken
};

// The windows of one call's senders, shared by the datagram task and the
// stream tasks. A window belongs to the sender's announced session key: a
// re-announced key (a rejoin, whose counters start again at 0) starts a
// fresh window, and the old key's packets no longer open anyway.
class ReplayTable {
 public:
  // Senders' tracks kept at most; past it windows of senders that left the
  // call are dropped first, and a track that still finds no room is refused.
  static constexpr std::size_t kMaxTracks = 1024;
  // Whether the opened packet (session, kind, sequence) is new. `keys` is
  // the call's key state, locked by the caller (it opened the packet), so
  // the sender's current announced key is read consistently.
  bool accept(const crypto::CallKeys& keys, std::uint32_t session, std::uint8_t kind, std::uint32_t sequence);
  std::size_t size() const;

 private:
  struct Track {
    crypto::PublicKey announced{};
    ReplayWindow window;
  };
  mutable std::mutex mu_;  // guards tracks_; a leaf lock, taken inside the call keys' lock
  std::map<std::pair<std::uint32_t, std::uint8_t>, Track> tracks_;
};

}  // namespace tovra::call
