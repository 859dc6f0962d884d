#pragma once
// Short messages for the user. Two ways in: SharedState::push_notice for a
// task that holds the shared state's write lock, and lib::queue_notice for
// code that has no shared state at hand (settings saves, automatic backups,
// the call code); the frame takes the queued texts once a frame and pushes
// each as an error notice.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tovra::state {

struct Notice {
  std::string text;
  std::chrono::steady_clock::time_point added;
  std::uint64_t id = 0;  // from one counter shared by every notice, from 0
  bool error = false;    // failures, server error texts, friend requests: kept longest
};

}  // namespace tovra::state

namespace tovra::lib {

// The program's queue of notice texts waiting for the next frame. Its mutex
// is held only to append or to take all, never while waiting on anything
// else, so any thread may use it, with or without other locks held.
class PendingNotices {
 public:
  static constexpr std::size_t kMaxWaiting = 20;

  // Appends `text` unless kMaxWaiting texts already wait; false when dropped.
  bool push(std::string text);
  // Every waiting text, oldest first; the queue is empty afterwards.
  std::vector<std::string> take_all();

 private:
  std::mutex mutex_;                // guards texts_; a leaf lock
  std::vector<std::string> texts_;  // at most kMaxWaiting
};

// The one queue of the program.
PendingNotices& pending_notices();

// Queues `text` on pending_notices(); dropped when 20 texts already wait.
void queue_notice(std::string text);

// The frame's take: every queued text, oldest first (push each as an error
// notice with SharedState::push_notice).
std::vector<std::string> take_queued_notices();

}  // namespace tovra::lib
